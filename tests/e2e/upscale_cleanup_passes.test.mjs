// The upscale view's cleanup passes alone ("No upscale — cleanup only") in the real program with
// the stand-in models: with both switches off nothing can run, Restore gives the source's pixels
// back and Sharpen inverts them (what the stand-ins do), each result read from the shown image.
// Exporting through the save chooser is the other upscale suites' part.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import { chooseSource, clickButton, launchWithTool, rawPixels } from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const colour = (x, y) => [(x * 4) % 256, (y * 5) % 256, (x * y) % 256];
const CLEANED = en.upscaleView.afterCleanedUp;

// The run button, the expected output and the after image's address (a new run gives a new one).
const state = (driver) =>
  driver.executeScript(`
    const button = [...document.querySelectorAll('[data-slot="local-tool-panel"] button')].find((b) => [arguments[0], arguments[1]].includes(b.textContent.trim()));
    return {
      expected: document.querySelector('[data-slot="upscale-expected-output"]')?.textContent ?? null,
      run: button ? { text: button.textContent.trim(), disabled: button.disabled } : null,
      after: [...document.querySelectorAll('[data-slot="image-compare"] img')].find((i) => i.alt === arguments[2])?.src ?? null,
    };`, en.upscaleView.cleanUp, en.upscaleView.cleaningUp, CLEANED);

describe("the upscale view's cleanup passes", () => {
  let program;
  let driver;
  let work;

  before(async () => {
    ({ program, driver, work } = await launchWithTool(en.tools.upscale.label, { files: { "small.png": makePng(64, 48, colour) } }));
    await chooseSource(driver, path.join(work, "small.png"), [en.common.openAnImage]);
  });
  after(async () => program?.quit());

  const toggle = async (label) => {
    const control = await driver.executeScript(
      `return [...document.querySelectorAll('[data-slot="switch-row"]')].find((row) => row.querySelector("label").textContent === arguments[0]).querySelector('[role="switch"]')`,
      label,
    );
    const was = await control.getAttribute("aria-checked");
    await control.click();
    await until(async () => (await control.getAttribute("aria-checked")) !== was, `the ${label} switch`);
  };

  // Runs the passes switched on and waits for a result newer than the one shown before.
  const cleanUp = async () => {
    const before = (await state(driver)).after;
    await clickButton(driver, en.upscaleView.cleanUp);
    await until(async () => {
      const now = await state(driver);
      return now.run?.text === en.upscaleView.cleanUp && now.after !== null && now.after !== before;
    }, "the cleaned result");
  };
  // The shown result's size and its pixels as RGB rows, drawn from the image element itself (an
  // opaque PNG of the native answer, so the canvas holds its samples unchanged).
  const resultPixels = () =>
    until(
      () =>
        driver.executeScript(`
      const img = [...document.querySelectorAll('[data-slot="image-compare"] img')].find((i) => i.alt === arguments[0]);
      // A result whose source has just changed is drawn once the engine has decoded it.
      if (!img?.complete || img.naturalWidth === 0) return null;
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(img, 0, 0);
      const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
      const rgb = [];
      for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
      return { width: canvas.width, height: canvas.height, rgb };`, CLEANED),
      "the cleaned result decoded",
    );

  it("cannot run with both switches off, keeps the pixels with Restore and inverts them with Sharpen", async () => {
    await clickButton(driver, `${en.upscaleView.noUpscaleLabel}${en.upscaleView.noUpscaleUseWhen}`, '[data-slot="upscale-model-choice"]');
    const idle = await until(async () => {
      const now = await state(driver);
      return now.run !== null && now.expected === "Expected output: 64×48" && now;
    }, "the expected output");
    assert.deepEqual(idle.run, { text: en.upscaleView.cleanUp, disabled: true });
    const source = [...rawPixels(path.join(work, "small.png"), "rgb24")];

    await toggle("Restore");
    await cleanUp();
    const restored = await resultPixels();
    assert.deepEqual([restored.width, restored.height], [64, 48]);
    assert.deepEqual(restored.rgb, source);

    await toggle("Restore");
    await toggle("Sharpen");
    await cleanUp();
    const sharpened = await resultPixels();
    assert.deepEqual([sharpened.width, sharpened.height], [64, 48]);
    assert.deepEqual(sharpened.rgb, source.map((v) => 255 - v));
  });
});
