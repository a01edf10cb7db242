// Bad input: a depth model file that is not a model, and a drop that overfills the model's
// references. In the real program, with the stand-in API server and local models.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { it } from "node:test";
import { appData, until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import { addReferenceInput, choosePass, describeReferences, en, exists, fileInto, js, setBase, setUp, switchCategory, text, withProgram } from "./references-steps.mjs";
import { clickButton } from "./tool-views.mjs";

describeReferences("Bad input", (suite) => {
  it("shows the depth failure of a garbage model under the button and changes nothing else", async () => {
    const { folders, files } = setUp(suite.work);
    writeFileSync(path.join(appData(folders), "models", "depth-estimator-fast.bin"), Buffer.alloc(4096, 7));
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await switchCategory(driver, "structure", true);
      await choosePass(driver, "structure", en.renderPasses["z-depth"].label);
      await clickButton(driver, en.referenceCard.autoGenerateFromBase);
      const failure = await until(() => text(driver, '[data-slot="depth-failure"]'), "the failure text", 60_000);
      const known = Object.values(en.backendErrors);
      assert.ok(failure === en.referenceCard.depthEstimationFailed || known.includes(failure), failure);
      assert.equal(await exists(driver, '[data-pass="z-depth"] [data-slot="reference-thumbnail"]'), false);
      assert.equal(await text(driver, '[data-slot="reference-total"]'), "1/14");
    });
  });

  it("blocks generating with the references message when a drop overfills the model", async () => {
    suite.freshAccount();
    const { folders, files } = setUp(suite.work);
    await withProgram({ folders, env: suite.standIn.env }, async (driver) => {
      await driver.findElement({ css: "#prompt" }).sendKeys("too many");
      await switchCategory(driver, "materials", true);
      const many = Array.from({ length: 11 }, (_, i) => {
        const file = path.join(suite.work, `many-${i}.png`);
        writeFileSync(file, makePng(32, 32, () => [i * 20, 10, 10]));
        return file;
      });
      await fileInto(driver, addReferenceInput("materials"), many.join("\n"));
      await until(async () => (await text(driver, '[data-slot="reference-total"]')) === "11/14", "all eleven added");
      await until(() => js(driver, "return document.querySelector('[data-generate-button]').disabled"), "generate off");
      assert.ok((await text(driver, '[data-slot="generate-messages"]')).includes(en.controlsPanel.referencesNotSupported));
    });
  });
});
