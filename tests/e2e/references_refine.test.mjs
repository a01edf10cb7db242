// A detected selection refined in the painter: the united mask in the overlay at 48 % of its
// grey, the import undone and redone, Clear undone. In the real program, with the stand-in
// local models.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { it } from "node:test";
import { invokeInPage, screenshot, until } from "./harness.mjs";
import { describeReferences, exists, js, openDetection, overlayAlpha, selectTwo, setBase, setUp, withProgram } from "./references-steps.mjs";
import { rawPixels } from "./tool-views.mjs";

describeReferences("A detected selection refined in the painter", (suite) => {
  it("opens a refined selection in the painter at 48 % of its grey, which Undo, Redo and Clear handle", async () => {
    const { folders, files } = setUp(suite.work);
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await openDetection(driver);
      // Refine with no instruction: the painter opens with the merged mask at 48 % of its grey.
      await selectTwo(driver);
      await js(driver, "document.querySelector('[data-slot=\"refine-selection\"]').click()");
      await until(() => exists(driver, '[data-slot="painter-overlay"][data-ready]'), "the painter");
      // The detector's own masks of the two objects, united: the overlay holds 48 % of them.
      const found = (await invokeInPage(driver, "detect_objects", { imageBase64: readFileSync(files.base).toString("base64"), tier: "fast", useGpu: null })).ok;
      const greyOf = (index, x, y) => {
        const file = path.join(suite.work, `detected-${index}.png`);
        writeFileSync(file, Buffer.from(found[index].maskPngBase64, "base64"));
        return rawPixels(file, "gray")[y * 640 + x];
      };
      const expectedAlpha = (x, y) => Math.round(Math.max(greyOf(0, x, y), greyOf(1, x, y)) * 0.48);
      const person = expectedAlpha(192, 192);
      assert.ok(person > 0);
      await until(async () => (await overlayAlpha(driver, 192, 192)) === person, "the imported person mask in the overlay", 30_000);
      assert.equal(await overlayAlpha(driver, 448, 320), expectedAlpha(448, 320));
      assert.equal(await overlayAlpha(driver, 620, 20), 0);
      assert.ok(!(await exists(driver, '[data-slot="auto-detect-mask-dialog"]')));
      await screenshot(driver, "painter-light");

      // The import can be undone away; redo brings it back.
      await js(driver, "document.querySelector('[data-slot=\"painter-undo\"]').click()");
      await until(async () => (await overlayAlpha(driver, 192, 192)) === 0, "the import undone");
      await js(driver, "document.querySelector('[data-slot=\"painter-redo\"]').click()");
      await until(async () => (await overlayAlpha(driver, 192, 192)) === person, "the import redone");

      // Clear, then Undo restores the painting.
      await js(driver, "document.querySelector('[data-slot=\"painter-clear\"]').click()");
      await until(async () => (await overlayAlpha(driver, 192, 192)) === 0, "the cleared painting");
      await js(driver, "document.querySelector('[data-slot=\"painter-undo\"]').click()");
      await until(async () => (await overlayAlpha(driver, 192, 192)) === person, "the painting back");
      await js(driver, "document.querySelector('[data-slot=\"painter-clear\"]').click()");
      await until(async () => (await overlayAlpha(driver, 192, 192)) === 0, "cleared again");

    });
  });
});
