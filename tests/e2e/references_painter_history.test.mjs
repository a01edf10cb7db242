// The painter keeps at most 50 steps: after 50 strokes the empty start is gone. In the real
// program, with the stand-in API server and local models.
import assert from "node:assert/strict";
import { it } from "node:test";
import { until } from "./harness.mjs";
import { describeReferences, en, exists, js, overlayAlpha, setBase, setUp, strokesOn, withProgram } from "./references-steps.mjs";
import { clickButton } from "./tool-views.mjs";

describeReferences("The painter keeps at most 50 steps", (suite) => {
  it("forgets the oldest of more than 50 painter steps", async () => {
    const { folders, files } = setUp(suite.work);
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await clickButton(driver, en.freehandMask.open);
      await until(() => exists(driver, '[data-slot="painter-overlay"][data-ready]'), "the painter");
      await strokesOn(driver, Array.from({ length: 50 }, (_, i) => [[10 + i * 12, 40]]));
      let undos = 0;
      while (await js(driver, "return !document.querySelector('[data-slot=\"painter-undo\"]').disabled")) {
        await js(driver, "document.querySelector('[data-slot=\"painter-undo\"]').click()");
        undos += 1;
        if (undos > 60) break;
      }
      assert.equal(undos, 49);
      // The first stroke stays: the empty start has dropped out.
      assert.ok((await overlayAlpha(driver, 10, 40)) > 0);
      assert.equal(await overlayAlpha(driver, 22, 40), 0);
    });
  });
});
