// The painter's tools: a brush stroke, an eraser stroke across it, a mask that is only erased,
// a polygon of two points, and the painted mask added with its instruction. In the real
// program, with the stand-in local models.
import assert from "node:assert/strict";
import { it } from "node:test";
import { until } from "./harness.mjs";
import { chooseTool, clickCanvasAt, count, describeReferences, exists, js, overlayAlpha, setBase, setUp, strokeOn, text, withProgram } from "./references-steps.mjs";

describeReferences("The painter's tools", (suite) => {
  it("paints with the brush, erases across it, refuses an erased-only mask and a two-point polygon, then adds the mask", async () => {
    const { folders, files } = setUp(suite.work);
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await js(driver, "document.querySelector('[data-slot=\"paint-mask\"]').click()");
      await until(() => exists(driver, '[data-slot="painter-overlay"][data-ready]'), "the painter");
      // Only an eraser stroke: nothing to add.
      await chooseTool(driver, "eraser");
      await strokeOn(driver, [[100, 500], [300, 500]]);
      await driver.findElement({ css: '[data-slot="painter-instruction"]' }).sendKeys("paint a stripe");
      await until(() => js(driver, "return document.querySelector('[data-slot=\"painter-add\"]').disabled"), "add off without paint");

      // A brush stroke, an eraser stroke across it: black and no overlay where they cross.
      await chooseTool(driver, "brush");
      await strokeOn(driver, [[100, 560], [200, 560], [400, 560]]);
      await until(async () => (await overlayAlpha(driver, 150, 560)) > 0, "the brush stroke");
      await chooseTool(driver, "eraser");
      await strokeOn(driver, [[250, 480], [250, 620]]);
      await until(async () => (await overlayAlpha(driver, 250, 560)) === 0, "the erased crossing");
      assert.ok((await overlayAlpha(driver, 150, 560)) > 0);

      // A two-point polygon cannot be completed, Enter included.
      await chooseTool(driver, "polygon");
      await clickCanvasAt(driver, '[data-slot="painter-overlay"]', 500, 100);
      await clickCanvasAt(driver, '[data-slot="painter-overlay"]', 600, 100);
      await until(async () => (await text(driver, '[data-slot="polygon-points"]')) === "2 points", "two points");
      await driver.actions().sendKeys("\uE007").perform();
      assert.equal(await overlayAlpha(driver, 560, 110), 0);

      await js(driver, "document.querySelector('[data-slot=\"painter-add\"]').click()");
      await until(async () => !(await exists(driver, '[data-slot="freehand-mask-dialog"]')), "the painter closed");
      await until(async () => (await text(driver, '[data-slot="mask-count"]')) === "1", "the painted mask");
      const last = await js(driver, "return [...document.querySelectorAll('[data-slot=\"mask-row\"] input')].at(-1).value");
      assert.equal(last, "paint a stripe");
    });
  });
});
