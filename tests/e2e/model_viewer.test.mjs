// The 3D view in the real program: the library entries it lists, a model drawn by WebGL in
// every look, the thumbnail and metadata it writes, and the texts for bad entries. The exports,
// opened files and the Blender setup are in model_viewer_files.test.mjs.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { until } from "./harness.mjs";
import { ENTRIES, fa, latin, openModelViewer } from "./model-viewer-steps.mjs";

describe("the 3D view", () => {
  let program, driver, library, clickText, clickWhenReady, screenshot, detailsText, alertText, hasCanvas, openTile, viewportPixels, pictureDifference;
  before(async () => {
    ({ program, driver, library, clickText, clickWhenReady, screenshot, detailsText, alertText, hasCanvas, openTile, viewportPixels, pictureDifference } = await openModelViewer());
  });
  after(async () => program?.quit());

  it("lists the library's entries in the default folder, newest first", async () => {
    const names = await until(async () => {
      const titles = await driver.executeScript("return [...document.querySelectorAll('[data-testid=recent-models] button')].map((b) => b.title)");
      return titles.length === 4 ? titles : null;
    }, "four recent tiles");
    assert.deepEqual(names, ["blue-cube.glb", "textured-cube.glb", "truncated.glb", "external.glb"]);
    await screenshot("3d-empty-fa");
  });

  it("shows the cube with its statistics and draws it in every look", async () => {
    await openTile(ENTRIES.cube);
    const details = latin(await until(detailsText, "the model details"));
    assert.match(details, new RegExp(`${fa.triangles}\\s+12\\b`));
    assert.match(details, new RegExp(`${fa.meshes}\\s+1\\b`));
    assert.match(details, new RegExp(`${fa.materials}\\s+1\\b`));

    const materials = await until(async () => {
      const p = await viewportPixels();
      return p && p.unlike > 0.5 ? p : null;
    }, "a drawn picture");
    const [r, g, b] = materials.centre;
    assert.ok(b > r + 20 && b > g + 20, `blue-dominated centre, got ${materials.centre}`);
    await screenshot("3d-cube-dark");

    await clickText(fa.display);
    await clickText(fa.clay);
    const clay = await until(async () => {
      const p = await viewportPixels();
      return p && p.centre[0] > p.centre[1] + 15 && p.centre[0] > p.centre[2] + 15 ? p : null;
    }, "the clay look");
    assert.ok(clay.unlike > 0.5);

    await clickText(fa.light);
    const light = await until(async () => {
      const p = await viewportPixels();
      return p && p.corners.every((c) => c.every((v) => Math.abs(v - 0x70) <= 10)) ? p : null;
    }, "the light background");
    await screenshot("3d-cube-light");

    const canvas = await driver.findElement({ css: "[data-testid=model-viewport] canvas" });
    await clickWhenReady(canvas);
    await driver.actions().sendKeys("t").perform();
    await until(async () => pictureDifference(light, await viewportPixels()) > 2, "the top view");
  });

  it("writes the entry's thumbnail and statistics once", async () => {
    const thumbnail = path.join(library, "thumbnails", `${ENTRIES.cube}.webp`);
    const metadataFile = path.join(library, "metadata", `${ENTRIES.cube}.json`);
    await until(() => existsSync(thumbnail) && existsSync(metadataFile), "the thumbnail and metadata");
    const metadata = JSON.parse(readFileSync(metadataFile, "utf8"));
    assert.equal(metadata.source, "imported");
    assert.deepEqual({ ...metadata.stats, dimensions: undefined }, { triangles: 12, meshes: 1, materials: 1, textures: 0, uvMeshes: 1, dimensions: undefined });

    const decoded = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const img = new Image();
       img.onerror = () => done({ error: 'decode' });
       img.onload = () => {
         const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
         const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
         const d = ctx.getImageData(0, 0, c.width, c.height).data;
         let min = 255, max = 0;
         for (let i = 0; i < d.length; i += 4) { min = Math.min(min, d[i + 2]); max = Math.max(max, d[i + 2]); }
         const canvas = document.querySelector('[data-testid=model-viewport] canvas');
         done({ width: img.naturalWidth, height: img.naturalHeight, spread: max - min, buffer: [canvas.width, canvas.height] });
       };
       img.src = 'data:image/webp;base64,' + arguments[0];`,
      readFileSync(thumbnail).toString("base64"),
    );
    assert.deepEqual([decoded.width, decoded.height], decoded.buffer);
    assert.ok(decoded.spread > 40, `a thumbnail with a picture, spread ${decoded.spread}`);

    const written = statSync(thumbnail).mtimeMs;
    await openTile(ENTRIES.textured);
    // Both cubes have 12 triangles: the header's name tells the textured one is shown, so that
    // the next click does not meet the view still busy loading it.
    await until(async () =>
      (await driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent")) === "textured-cube.glb" &&
      latin((await detailsText()) ?? "").includes("12"), "the textured cube");
    await openTile(ENTRIES.cube);
    await until(async () =>
      (await driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent")) === "blue-cube.glb" &&
      (await detailsText()) !== null, "the cube again");
    // The textured cube's thumbnail arrives meanwhile; the cube's stays as it was.
    await until(() => existsSync(path.join(library, "thumbnails", `${ENTRIES.textured}.webp`)), "the textured cube's thumbnail");
    assert.equal(statSync(thumbnail).mtimeMs, written);
  });

  it("shows the GLB checks' texts for bad entries and leaves no viewer", async () => {
    await (await driver.findElement({ css: `button[aria-label="${fa.close}"]` })).click();
    await until(async () => !(await hasCanvas()), "no viewer");
    await openTile(ENTRIES.truncated);
    await until(async () => ((await alertText()) ?? "").includes(fa.invalid), "the invalid text");
    assert.equal(await hasCanvas(), false);
    await openTile(ENTRIES.external);
    await until(async () => ((await alertText()) ?? "").includes(fa.external), "the external text");
    assert.equal(await hasCanvas(), false);
  });

});
