// The camera-angle control on the stepped model: the snapped camera in the job and its record,
// none once the base image is removed. In the real program, with the stand-in API server and
// local models.
import assert from "node:assert/strict";
import { it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { describeReferences, en, exists, galleryList, generateAndRead, js, savedMetadata, setBase, setUp, text, value, withProgram } from "./references-steps.mjs";
import { clickButton } from "./tool-views.mjs";

describeReferences("The camera-angle control on the stepped model", (suite) => {
  it("sends the stepped model's snapped camera while a base image is set, and none once it is removed", async () => {
    suite.freshAccount();
    const { folders, gallery, files } = setUp(suite.work);
    await withProgram({ folders, env: suite.standIn.env }, async (driver) => {
      await setBase(driver, files.base);
      // The stepped model from the recommended list.
      await clickButton(driver, en.camera.models);
      await until(() => exists(driver, '[data-camera-model="qwen/qwen-image-edit-2511"]'), "the recommended models", 30_000);
      const order = await js(driver, "return [...document.querySelectorAll('[data-camera-model]')].map((b) => b.dataset.cameraModel)");
      assert.equal(order[0], "qwen/qwen-image-edit-2511");
      await js(driver, "document.querySelector('[data-camera-model=\"qwen/qwen-image-edit-2511\"]').click()");
      await js(driver, "document.querySelector('[data-camera-enabled]').click()");
      await until(() => js(driver, "return document.querySelector('[data-camera-enabled]').getAttribute('aria-checked') === 'true'"), "the camera on");
      await until(() => exists(driver, '[data-slot="camera-guide"]'), "the camera guide over the base image");

      // The orbit slider, by keyboard, to 45 (one step), then the guide shows the marker there.
      const thumb = await driver.findElement({ css: '[data-axis="orbit"] [role="slider"]' });
      await thumb.sendKeys("\uE014");
      await until(async () => (await text(driver, '[data-axis="orbit"] [data-slot="camera-value"]')) === "45°", "orbit 45");
      assert.equal(await text(driver, '[data-slot="camera-guide-values"]'), "45° / 0° / 1×");
      await screenshot(driver, "camera-guide-light");
      await thumb.sendKeys("\uE012");
      await until(async () => (await text(driver, '[data-axis="orbit"] [data-slot="camera-value"]')) === "0°", "orbit 0");

      await driver.findElement({ css: "#prompt" }).sendKeys("from the side");
      let before = galleryList(gallery);
      let parts = await generateAndRead(driver, suite.standIn);
      assert.deepEqual(JSON.parse(value(parts, "camera")), { orbit: 0, elevation: 0, distance: 1, pan: 0, tilt: 0, roll: 0 });
      const stored = await savedMetadata(driver, gallery, before);
      assert.equal(Object.keys(stored).at(-1), "camera");
      assert.deepEqual(stored.camera, { orbit: 0, elevation: 0, distance: 1, pan: 0, tilt: 0, roll: 0 });

      // Without the base image the camera is not in force: no field, the switch off.
      await clickButton(driver, en.imageViewer.removeBaseImage);
      await until(() => js(driver, "return document.querySelector('[data-camera-enabled]').getAttribute('aria-checked') === 'false'"), "the switch off");
      assert.equal(await text(driver, '[data-slot="camera-section"] p'), en.camera.needsImage);
    });
  });
});
