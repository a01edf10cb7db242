// The 3D view in the real program: the library entries it lists, a model drawn by WebGL (read
// back from full-window screenshots cropped to the canvas, since a screenshot of the canvas
// element alone comes out black), the thumbnail and metadata it writes, bad models, and the
// exports through the native dialogs, driven with xdotool.
// e2e-memory-heavy: a texture declaring 20000 × 20000 pixels takes the page to about 3.7 GB
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { MODELS } from "../fixtures/make_glb.mjs";
import { FAKE_BLENDER, PYTHON } from "./fake-blender.mjs";
import { invokeInPage, launch, privateFolders, until, waitForPage } from "./harness.mjs";
import { answerDialog, mainWindowName } from "./native-dialog.mjs";
import { visibleByText } from "./settings-page.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fa = JSON.parse(readFileSync(path.resolve(here, "../../locales/fa/common.json"), "utf8")).threeD;
const shots = process.env.KORVANE_E2E_SCREENSHOTS;

const entryId = (savedAt, name) => `${savedAt}-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__${name}.glb`;
const ENTRIES = {
  cube: entryId(1700000004000, "blue-cube"),
  textured: entryId(1700000003000, "textured-cube"),
  truncated: entryId(1700000002000, "truncated"),
  external: entryId(1700000001000, "external"),
};
const FILES = { cube: MODELS.blueCube(), textured: MODELS.texturedCube(), truncated: MODELS.truncated(), external: MODELS.externalBuffer() };

const latin = (text) => text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x6f0)).replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660));

describe("the 3D view", () => {
  let program;
  let folders;
  let driver;
  let library;
  let main;

  before(async () => {
    folders = privateFolders();
    library = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "models-3d");
    mkdirSync(library, { recursive: true });
    for (const [key, id] of Object.entries(ENTRIES)) writeFileSync(path.join(library, id), FILES[key]);
    const bin = path.join(folders.root, "bin");
    mkdirSync(bin);
    writeFileSync(path.join(bin, "blender"), FAKE_BLENDER);
    chmodSync(path.join(bin, "blender"), 0o755);
    folders.env.PATH = `${bin}:${process.env.PATH}`;
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
    main = await mainWindowName();
    await clickText(fa.title);
    await until(() => driver.executeScript("return !!document.querySelector('[data-testid=model-viewport]')"), "the 3D view");
  });
  after(async () => program?.quit());

  // Clicks (with real pointer events) the first visible button, menu item or toggle whose text is `text`.
  async function clickText(text, selector = "button, [role=menuitem]") {
    await clickWhenReady(await visibleByText(driver, text, selector));
  }

  // A section opening or closing above an element moves it while the driver clicks, and the
  // click lands beside it: wait until the element has kept its place since the last look and is
  // the topmost thing at its centre, then click. An element still fading in refuses the click a
  // moment.
  async function clickWhenReady(element) {
    let last = null;
    await until(async () => {
      const place = await driver.executeScript(
        `const e = arguments[0]; e.scrollIntoView({ block: "nearest" });
         const r = e.getBoundingClientRect();
         const x = r.left + r.width / 2, y = Math.max(r.top, 0) + (Math.min(r.bottom, innerHeight) - Math.max(r.top, 0)) / 2;
         return e.contains(document.elementFromPoint(x, y)) ? [r.left, r.top, r.width, r.height].join() : null;`,
        element,
      );
      const still = place !== null && place === last;
      last = place;
      if (!still) return false;
      try {
        await element.click();
        return true;
      } catch (error) {
        if (error.name !== "ElementNotInteractableError") throw error;
        return false;
      }
    }, "a clickable element");
  }

  async function screenshot(name) {
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    writeFileSync(path.join(shots, `${name}.png`), await driver.takeScreenshot(), "base64");
  }

  const detailsText = () => driver.executeScript("return document.querySelector('[data-testid=model-details]')?.innerText ?? null");
  const alertText = () => driver.executeScript("return document.querySelector('[role=alert]')?.textContent ?? null");
  const hasCanvas = () => driver.executeScript("return !!document.querySelector('[data-testid=model-viewport] canvas')");

  async function openTile(id) {
    const name = id.slice(id.indexOf("__") + 2);
    const tile = await until(() => driver.executeScript(`return document.querySelector('[data-testid=recent-models] button[title="${name}"]:not([disabled])')`), `the tile ${name}`);
    await clickWhenReady(tile);
  }

  // The canvas's part of a full-window screenshot: the mean colour of the centre fifth, the
  // share of centre pixels unlike the top corners, the two top corners' colours, and a 24 × 24
  // grey thumbnail for comparing pictures.
  async function viewportPixels() {
    const shot = await driver.takeScreenshot();
    return driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const canvas = document.querySelector('[data-testid=model-viewport] canvas');
       if (!canvas) return done(null);
       const r = canvas.getBoundingClientRect();
       const img = new Image();
       img.onerror = () => done({ error: 'decode' });
       img.onload = () => {
         const s = img.naturalWidth / window.innerWidth;
         const w = Math.round(r.width * s), h = Math.round(r.height * s);
         const c = document.createElement('canvas'); c.width = w; c.height = h;
         const ctx = c.getContext('2d');
         ctx.drawImage(img, r.left * s, r.top * s, r.width * s, r.height * s, 0, 0, w, h);
         const d = ctx.getImageData(0, 0, w, h).data;
         const at = (x, y) => { const i = (y * w + x) * 4; return [d[i], d[i + 1], d[i + 2]]; };
         const mean = (x0, y0, x1, y1) => { const m = [0, 0, 0]; let n = 0;
           for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) { const p = at(x, y); m[0] += p[0]; m[1] += p[1]; m[2] += p[2]; n++; }
           return m.map((v) => Math.round(v / n)); };
         const corners = [mean(2, 2, 12, 12), mean(w - 12, 2, w - 2, 12)];
         const bg = corners[0];
         const x0 = Math.round(w * 0.4), x1 = Math.round(w * 0.6), y0 = Math.round(h * 0.4), y1 = Math.round(h * 0.6);
         let unlike = 0, n = 0;
         for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) { const p = at(x, y); n++;
           if (Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) > 30) unlike++; }
         const grey = [];
         for (let j = 0; j < 24; j++) for (let i = 0; i < 24; i++) { const p = at(Math.floor((i + 0.5) * w / 24), Math.floor((j + 0.5) * h / 24)); grey.push((p[0] + p[1] + p[2]) / 3); }
         done({ width: w, height: h, centre: mean(x0, y0, x1, y1), unlike: unlike / n, corners, grey,
                buffer: [canvas.width, canvas.height] });
       };
       img.src = 'data:image/png;base64,' + arguments[0];`,
      shot,
    );
  }

  const pictureDifference = (a, b) => a.grey.reduce((sum, v, i) => sum + Math.abs(v - b.grey[i]), 0) / a.grey.length;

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

  async function exportEntry(label) {
    await clickText(fa.exportMenu);
    await clickText(label, "[role=menuitem]");
  }

  it("exports GLB byte for byte and OBJ as a stored ZIP", async () => {
    const out = path.join(folders.root, "exports");
    mkdirSync(out, { recursive: true });
    await openTile(ENTRIES.textured);
    await until(detailsText, "the textured cube");

    await exportEntry("GLB");
    const glb = path.join(out, "cube.glb");
    await answerDialog(main, glb);
    await until(() => existsSync(glb) && statSync(glb).size === FILES.textured.length, "the exported GLB");
    assert.ok(readFileSync(glb).equals(FILES.textured));

    await exportEntry(`OBJ + MTL + ${fa.textures} (.zip)`);
    const zip = path.join(out, "cube-obj.zip");
    await answerDialog(main, zip);
    await until(async () => existsSync(zip) && ((await driver.executeScript("return document.querySelector('[role=status]')?.textContent")) ?? "").includes(fa.exported), "the exported ZIP");
    const listing = execFileSync(PYTHON, ["-c", "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type)", zip], { encoding: "utf8" });
    assert.deepEqual(listing.trim().split("\n"), ["textures/basecolor_0.png 0", "model.obj 0", "model.mtl 0", "README.txt 0"]);
  });

  // Drops a file on the viewport as the desktop would: a DataTransfer holding the bytes.
  async function dropFile(name, bytes) {
    await driver.executeScript(
      `const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], arguments[0]));
       const viewport = document.querySelector('[data-testid=model-viewport]');
       viewport.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));`,
      name,
      Buffer.from(bytes).toString("base64"),
    );
  }

  it("opens a dropped GLB and saves it to the library", async () => {
    const before = readdirSync(library).filter((n) => n.endsWith(".glb")).length;
    await dropFile("opened.glb", FILES.cube);
    await until(async () => (await driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent")) === "opened.glb", "the opened model");
    await until(detailsText, "the model details");
    await clickText(fa.save);
    await until(() => readdirSync(library).filter((n) => n.endsWith(".glb")).length === before + 1, "a new library entry");
    const id = readdirSync(library).find((n) => n.endsWith("__opened.glb"));
    await until(() => existsSync(path.join(library, "metadata", `${id}.json`)), "its metadata");
    const metadata = JSON.parse(readFileSync(path.join(library, "metadata", `${id}.json`), "utf8"));
    assert.equal(metadata.source, "imported");
  });

  it("survives a model whose texture declares 20000 × 20000 pixels", async () => {
    await dropFile("huge.glb", MODELS.hugeTexture());
    await until(async () => (await driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent")) === "huge.glb", "the huge model to load");
    const outcome = await until(
      async () => ((await detailsText()) && (await hasCanvas()) ? "shown" : ((await alertText()) ?? "").includes(fa.loadFailed) ? "failed" : null),
      "a shown model or the load failure",
      60_000,
    );
    assert.ok(["shown", "failed"].includes(outcome));
    assert.ok((await invokeInPage(driver, "get_default_model_library_directory", {})).ok);
  });

  it("opens the Blender setup when no Blender is found", async () => {
    chmodSync(path.join(folders.root, "bin", "blender"), 0o644);
    await openTile(ENTRIES.cube);
    await until(detailsText, "the cube");
    await exportEntry(fa.fbxSetup);
    const dialog = await until(() => driver.executeScript("return document.querySelector('[role=dialog]')?.innerText ?? null"), "the Blender setup");
    assert.ok(dialog.includes(fa.blenderHelp));
    await until(async () => ((await driver.executeScript("return document.querySelector('[role=dialog]')?.innerText")) ?? "").includes(fa.blenderMissing), "the failed check");
    await screenshot("3d-blender-setup");
  });
});
