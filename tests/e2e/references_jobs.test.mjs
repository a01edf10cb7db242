// What a job carries from the references panel: two structure references, the z-depth pass made
// from the base image, a Material ID mask picked from a pass of three flat colours; a video
// refused by a reference slot; the pass's removal taking every mask. In the real program, with
// the stand-in API server and local models.
import assert from "node:assert/strict";
import { it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { addReferenceInput, choosePass, clickCanvasAt, count, describeReferences, en, exists, fields, fileInto, galleryList, generateAndRead, js, savedMetadata, setBase, setUp, switchCategory, text, value, withProgram } from "./references-steps.mjs";
import { clickButton, probeImage, rawPixels } from "./tool-views.mjs";

describeReferences("What a job carries from the references panel", (suite) => {
  it("sends references, the depth pass made from the base image and a Material ID mask as the job's fields", async () => {
    suite.freshAccount();
    const { folders, gallery, files } = setUp(suite.work);
    await withProgram({ folders, env: suite.standIn.env }, async (driver) => {
      await switchCategory(driver, "structure", true);
      await fileInto(driver, addReferenceInput("structure"), `${files.reference1}\n${files.reference2}`);
      await until(async () => (await count(driver, '[data-category="structure"] [data-slot="reference-thumbnail"]')) === 2, "two thumbnails");
      assert.equal(await text(driver, '[data-slot="reference-total"]'), "2/14");

      // A video is refused with the slot's text, and nothing is added.
      await fileInto(driver, addReferenceInput("structure"), files.video);
      await until(() => exists(driver, '[data-slot="reference-refused"]'), "the refusal");
      assert.equal(await text(driver, '[data-slot="reference-refused"]'), en.referenceCard.imagesOnly);
      assert.equal(await count(driver, '[data-category="structure"] [data-slot="reference-thumbnail"]'), 2);

      await setBase(driver, files.base);
      assert.equal(await text(driver, '[data-slot="reference-total"]'), "3/14");

      // The z-depth pass from the base image, then switched on.
      await choosePass(driver, "structure", en.renderPasses["z-depth"].label);
      await clickButton(driver, en.referenceCard.autoGenerateFromBase);
      await until(() => exists(driver, '[data-pass="z-depth"] [data-slot="reference-thumbnail"]'), "the depth pass image", 60_000);
      await js(driver, "document.querySelector('[data-pass=\"z-depth\"] button[role=\"switch\"]').click()");
      await until(() => js(driver, "return document.querySelector('[data-pass=\"z-depth\"] button[role=\"switch\"]').getAttribute('aria-checked') === 'true'"), "the pass switched on");

      // A Material ID pass of three flat colours: the middle one becomes a mask.
      await choosePass(driver, "elements", en.renderPasses["material-id"].label);
      await fileInto(driver, `[aria-label="${en.materialIdMasking.addPassImage}"] input[type="file"]`, files.pass);
      await clickButton(driver, en.materialIdMasking.pickRegionToMask);
      await until(() => exists(driver, '[data-slot="material-id-overlay"]'), "the pick canvas");
      const [cw, ch] = await js(driver, "const c = document.querySelector('[data-slot=\"material-id-overlay\"]'); return [c.width, c.height];");
      await clickCanvasAt(driver, '[data-slot="material-id-overlay"]', cw / 2, ch / 2);
      // The selection shows at once in the selection colour, at 55 % of the mask.
      const tint = await until(async () => {
        const pixel = await js(driver, "return [...document.querySelector('[data-slot=\"material-id-overlay\"]').getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data]", Math.round(cw / 2), Math.round(ch / 2));
        return pixel[3] > 0 ? pixel : null;
      }, "the tinted selection");
      assert.equal(tint[3], 140);
      for (const [channel, expected] of [[0, 16], [1, 185], [2, 129]]) assert.ok(Math.abs(tint[channel] - expected) <= 2, `${tint}`);
      const outside = await js(driver, "return document.querySelector('[data-slot=\"material-id-overlay\"]').getContext('2d').getImageData(5, 5, 1, 1).data[3]");
      assert.equal(outside, 0);
      await driver.findElement({ css: '[data-slot="material-id-mask-dialog"] [data-slot="mask-instruction"]' }).sendKeys("  make the middle panel brass  ");
      await js(driver, "document.querySelector('[data-slot=\"add-material-id-mask\"]').click()");
      await until(async () => (await text(driver, '[data-slot="mask-count"]')) === "1", "the mask in the list", 30_000);
      // The dialog stays open for the next region, its selection and text cleared.
      await until(
        async () => (await js(driver, "return document.querySelector('[data-slot=\"material-id-mask-dialog\"] [data-slot=\"mask-instruction\"]').value")) === "",
        "the instruction cleared",
      );
      assert.equal(await js(driver, "return document.querySelector('[data-slot=\"add-material-id-mask\"]').disabled"), true);
      await clickButton(driver, en.common.done, '[data-slot="material-id-mask-dialog"] button');
      await until(async () => !(await exists(driver, '[data-slot="material-id-mask-dialog"]')), "the dialog closed");
      await screenshot(driver, "references-with-mask-light");

      await driver.findElement({ css: "#prompt" }).sendKeys("brass and oak");
      const before = galleryList(gallery);
      const parts = await generateAndRead(driver, suite.standIn);
      const objects = fields(parts, "object_images");
      assert.equal(objects.length, 2);
      for (const part of objects) {
        assert.equal(part.type, "image/webp");
        const { width, height } = probeImage(part.path);
        assert.ok(Math.max(width, height) <= 1024, `${width} × ${height}`);
      }
      assert.deepEqual(JSON.parse(value(parts, "object_image_roles")), ["structure", "structure"]);
      assert.deepEqual(JSON.parse(value(parts, "render_pass_ids")), ["z-depth"]);
      assert.equal(fields(parts, "render_pass_images").length, 1);
      assert.deepEqual(JSON.parse(value(parts, "mask_texts")), ["make the middle panel brass"]);
      const masks = fields(parts, "mask_images");
      assert.equal(masks.length, 1);
      // The mask is the middle third, white, softened only at its edges.
      const grey = rawPixels(masks[0].path, "gray");
      const { width: mw } = probeImage(masks[0].path);
      assert.equal(grey[Math.floor(mw * 0.2) + mw * 10], 0);
      assert.equal(grey[Math.floor(mw / 2) + mw * 10], 255);
      assert.ok(!parts.some((p) => p.value?.includes("material-id")));
      assert.equal(fields(parts, "camera").length, 0);
      const stored = await savedMetadata(driver, gallery, before);
      assert.deepEqual(stored.renderPasses, { structure: "z-depth" });

      // Removing the pass image takes every mask with it.
      await js(driver, "document.querySelector('[data-slot=\"material-id-pass\"] [data-slot=\"remove-reference\"]').click()");
      await until(async () => (await text(driver, '[data-slot="mask-count"]')) === "0", "no masks left");
    });
  });
});
