// What the 3D view suites share: a library of four entries (a cube, a textured cube and two
// bad files), a fake Blender on the PATH, the program opened on the 3D view, and the steps
// that drive it. A model drawn by WebGL is read back from full-window screenshots cropped to
// the canvas, since a screenshot of the canvas element alone comes out black.
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { MODELS } from "../fixtures/make_glb.mjs";
import { FAKE_BLENDER } from "./fake-blender.mjs";
import { launch, privateFolders, until, waitForPage } from "./harness.mjs";
import { mainWindowName } from "./native-dialog.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const fa = JSON.parse(readFileSync(path.resolve(here, "../../locales/fa/common.json"), "utf8")).threeD;
const shots = process.env.KORVANE_E2E_SCREENSHOTS;

const entryId = (savedAt, name) => `${savedAt}-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__${name}.glb`;
export const ENTRIES = {
  cube: entryId(1700000004000, "blue-cube"),
  textured: entryId(1700000003000, "textured-cube"),
  truncated: entryId(1700000002000, "truncated"),
  external: entryId(1700000001000, "external"),
};
export const FILES = { cube: MODELS.blueCube(), textured: MODELS.texturedCube(), truncated: MODELS.truncated(), external: MODELS.externalBuffer() };

export const latin = (text) => text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x6f0)).replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660));

// Launches the program on the library above (in Persian, the settings' default here) and opens
// the 3D view; gives the program, its folders, the library folder, the main window's name and
// the steps.
export async function openModelViewer() {
  let folders, library, program, driver, main;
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

  // Clicks (with real pointer events) the first visible button, menu item or toggle whose text is `text`.
  async function clickText(text, selector = "button, [role=menuitem]") {
    const element = await until(() =>
      driver.executeScript(
        `return [...document.querySelectorAll(arguments[1])].find((e) => e.textContent.trim() === arguments[0] && e.offsetParent !== null) ?? null;`,
        text,
        selector,
      ),
      `a control reading ${text}`,
    );
    await clickWhenReady(element);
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

  async function exportEntry(label) {
    await clickText(fa.exportMenu);
    await clickText(label, "[role=menuitem]");
  }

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

  return {
    program, folders, library, driver, main,
    clickText, clickWhenReady, screenshot, detailsText, alertText, hasCanvas, openTile, viewportPixels,
    pictureDifference, exportEntry, dropFile,
  };
}
