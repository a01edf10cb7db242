// Object detection is offered only when its model file was there when the program started. In
// the real program, with the stand-in API server and local models.
import assert from "node:assert/strict";
import { it } from "node:test";
import { until } from "./harness.mjs";
import { placeStandInModels } from "./model-server.mjs";
import { describeReferences, en, exists, setBase, setUp, text, withProgram } from "./references-steps.mjs";
import { clickButton } from "./tool-views.mjs";

describeReferences("Object detection is offered only when its model file was there when the program started", (suite) => {
  it("offers object detection only when the detector was there at start", async () => {
    const { folders, files } = setUp(suite.work, {}, { without: ["object-detect-fast.bin"] });
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await until(() => exists(driver, '[data-slot="paint-mask"]'), "the masks section");
      assert.equal(await exists(driver, '[data-slot="auto-detect-objects"]'), false);
      // The file arrives during the session: a new base image still does not offer it.
      placeStandInModels(folders);
      await clickButton(driver, en.imageViewer.removeBaseImage);
      await until(async () => (await text(driver, '[data-slot="reference-total"]')) === "0/14", "the base image gone");
      await setBase(driver, files.base);
      await until(async () => (await text(driver, '[data-slot="reference-total"]')) === "1/14", "the new base image");
      assert.equal(await exists(driver, '[data-slot="auto-detect-objects"]'), false);
    });
    await withProgram({ folders }, async (driver) => {
      await setBase(driver, files.base);
      await until(() => exists(driver, '[data-slot="auto-detect-objects"]'), "detection offered after the restart");
    });
  });
});
