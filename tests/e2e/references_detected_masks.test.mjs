// Masks from the stand-in detector: one combined, or one per selected object, each with the
// instruction. In the real program, with the stand-in local models.
import assert from "node:assert/strict";
import { it } from "node:test";
import { until } from "./harness.mjs";
import { count, describeReferences, en, js, openDetection, selectTwo, setBase, setUp, text, withProgram } from "./references-steps.mjs";

describeReferences("Masks from the stand-in detector", (suite) => {
  it("adds detected objects as one combined mask or one mask each", async () => {
    const { folders, files } = setUp(suite.work);
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await openDetection(driver);
      const instruction = () => driver.findElement({ css: '[data-slot="detect-instruction"]' });
      await selectTwo(driver);
      await instruction().sendKeys("make them blue");
      assert.equal(await text(driver, '[data-slot="add-detected-masks"]'), en.common.addMask);
      await js(driver, "document.querySelector('[data-slot=\"add-detected-masks\"]').click()");
      await until(async () => (await text(driver, '[data-slot="mask-count"]')) === "1", "one combined mask");

      await selectTwo(driver);
      await instruction().sendKeys("one each");
      await js(driver, "document.querySelector('[data-slot=\"auto-detect-mask-dialog\"] button[role=\"switch\"]').click()");
      await until(async () => (await text(driver, '[data-slot="add-detected-masks"]')) === "Add 2 masks", "the count on the button");
      await js(driver, "document.querySelector('[data-slot=\"add-detected-masks\"]').click()");
      await until(async () => (await text(driver, '[data-slot="mask-count"]')) === "3", "two more masks");
      const texts = await js(driver, "return [...document.querySelectorAll('[data-slot=\"mask-row\"] input')].map((i) => i.value)");
      assert.deepEqual(texts, ["make them blue", "one each", "one each"]);

    });
  });
});
