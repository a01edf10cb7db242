// What the markup workbench suites share: opening the view and an image in it, the canvas's
// render state, drags and clicks in image pixels of the visible canvas, and its pixels.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Origin } from "selenium-webdriver";
import { launch, privateFolders, settledBox, until, waitForPage, writeSettings } from "./harness.mjs";
import { mainWindowName } from "./native-dialog.mjs";
import { chooseSource, openTool } from "./tool-views.mjs";

export const CANVAS = '[data-slot="workbench-canvas"]';

export const openWorkbench = (driver, label) => openTool(driver, label, '[data-slot="image-workbench"]');

// A program in `settings` (English and light unless they say otherwise) with a work folder
// holding `files` (name → bytes), the workbench open from the sidebar entry `label`.
export async function launchWorkbench(label, { files = {}, settings = {} } = {}) {
  const folders = privateFolders();
  writeSettings(folders, { language: "en", theme: "light", ...settings });
  const work = path.join(folders.root, "work");
  mkdirSync(work);
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(work, name), bytes);
  const program = await launch({ folders });
  try {
    await waitForPage(program.driver);
    const main = await mainWindowName();
    await openWorkbench(program.driver, label);
    return { program, driver: program.driver, main, work };
  } catch (error) {
    await program.quit();
    throw error;
  }
}

// {count, operations, width, height} of the visible canvas: renders so far, the list shown.
export const canvasState = (driver) =>
  driver.executeScript(
    `const c = document.querySelector(arguments[0]);
     return c ? { count: Number(c.dataset.rendered), operations: Number(c.dataset.operations), width: c.width, height: c.height } : null;`,
    CANVAS,
  );

// Waits until the canvas shows a list of `operations` operations, rendered at least once.
export async function untilShown(driver, operations, what = `${operations} operations shown`) {
  return until(async () => {
    const state = await canvasState(driver);
    return state && state.count > 0 && state.operations === operations ? state : null;
  }, what);
}

export async function openImage(driver, file, openLabel) {
  await chooseSource(driver, file, [openLabel]);
  return untilShown(driver, 0, "the image on the canvas");
}

export const chooseTool = async (driver, tool) => {
  await driver.findElement({ css: `[data-tool="${tool}"]` }).click();
  await until(() => driver.executeScript(`return document.querySelector('[data-tool="${tool}"]').getAttribute("aria-pressed") === "true"`), `the tool ${tool}`);
};

// The viewport position of image pixel (x, y) of the visible canvas, once it has settled.
async function clientPoints(driver, points) {
  const { left, top, width, height, pixelWidth, pixelHeight } = await settledBox(driver, CANVAS);
  return points.map(([x, y]) => [Math.round(left + (x / pixelWidth) * width), Math.round(top + (y / pixelHeight) * height)]);
}

// A press at the first point, moves through the others, a release at the last.
export async function dragThrough(driver, points) {
  const at = await clientPoints(driver, points);
  let actions = driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: at[0][0], y: at[0][1] }).press();
  for (const [x, y] of at.slice(1)) actions = actions.move({ origin: Origin.VIEWPORT, x, y, duration: 20 });
  await actions.release().perform();
}

export async function clickAt(driver, x, y) {
  const [[cx, cy]] = await clientPoints(driver, [[x, y]]);
  await driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: cx, y: cy }).press().release().perform();
}

// [r, g, b, a] of the visible canvas at image pixel (x, y).
export const canvasPixel = (driver, x, y) =>
  driver.executeScript(
    "return [...document.querySelector(arguments[0]).getContext('2d').getImageData(arguments[1], arguments[2], 1, 1).data];",
    CANVAS,
    x,
    y,
  );

// [r, g, b, a] at (x, y) of the first image matching `selector` once it has loaded, with its
// natural size: {width, height, pixel}.
export const imagePixel = (driver, selector, x, y) =>
  driver.executeScript(
    `const img = [...document.querySelectorAll(arguments[0])].find((i) => i.complete && i.naturalWidth > 0);
     if (!img) return null;
     const c = document.createElement("canvas");
     c.width = img.naturalWidth; c.height = img.naturalHeight;
     const g = c.getContext("2d"); g.drawImage(img, 0, 0);
     return { width: c.width, height: c.height, pixel: [...g.getImageData(arguments[1], arguments[2], 1, 1).data] };`,
    selector,
    x,
    y,
  );

export const near = (pixel, colour, tolerance = 40) => colour.every((value, i) => Math.abs(pixel[i] - value) <= tolerance);
