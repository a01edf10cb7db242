// The object mask generator on a server model, against the stand-in API server with a
// connected account: "Generate mask" stays disabled while the prompt is blank, the job carries
// the trimmed prompt, the mask shows and is exported byte for byte, and a failed job shows its
// text under the button.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { until } from "./harness.mjs";
import { assertToolPixels, describeCloudRun, en, toolResultPng } from "./cloud-tool-steps.mjs";

const generateEnabled = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0])?.disabled === false`,
    en.objectMaskGeneratorView.generateMask,
  );

describeCloudRun("the object mask generator on a server model", {
  label: en.tools["object-mask-generator"].label,
  tool: "object-mask",
  runLabel: en.objectMaskGeneratorView.generateMask,
  afterLabel: en.objectMaskGeneratorView.afterMask,
  exportLabel: en.objectMaskGeneratorView.exportMask,
  failure: en.objectMaskGeneratorView.maskFailed,
  logContext: "cloud masking failed",
  prompt: async (driver) => {
    const field = await driver.findElement({ css: "#object-mask-prompt" });
    assert.equal(await field.getAttribute("placeholder"), en.objectMaskGeneratorView.promptPlaceholder);
    await field.sendKeys("   ");
    assert.equal(await generateEnabled(driver), false, "a blank prompt");
    await field.sendKeys(" car ");
    await until(() => generateEnabled(driver), "Generate mask enabled");
    return "car";
  },
  exported: (file) => {
    assert.deepEqual(readFileSync(file), Buffer.from(toolResultPng("object-mask")));
    assertToolPixels(file, "object-mask", "gray");
  },
});
