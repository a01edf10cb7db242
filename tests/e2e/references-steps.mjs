// What the references, masks and camera suites share: the stand-in files and settings of a
// launch, choosing files through the panel's own inputs, the pass select, submitting a job and
// reading it from the stand-in server's journal, pointer work on the pick and painter canvases,
// and a suite frame with the stand-in API server and a work folder.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe } from "node:test";
import { invokeInPage, isolated, launch, privateFolders, screenshot, settledBox, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";
import { placeStandInModels } from "./model-server.mjs";
import { makePng } from "./png.mjs";
import { clickButton } from "./tool-views.mjs";

export const locale = (language) => JSON.parse(readFileSync(new URL(`../../locales/${language}/common.json`, import.meta.url), "utf8"));
export const en = locale("en");
export const KEY = "kv_EndToEndReferencesMasksKey_00000000000001";
export const ENTRY = ["xdg:schema", "com.korvane.desktop.ApiKey", "service", "korvane-desktop", "user", "api_key"];
export const clearKey = () => {
  try {
    execFileSync("secret-tool", ["clear", "service", "korvane-desktop", "user", "api_key"]);
  } catch {
    // nothing stored
  }
};
export const storeKey = () => execFileSync("secret-tool", ["store", "--label=Korvane API key", ...ENTRY], { input: KEY });
export const ACCOUNTS = { accounts: [{ id: "main", key: KEY, credits_remaining: 500, credits_total: 1000 }] };

// A 640 × 640 scene for the stand-in detector (person and dog boxes), and a pass of three
// flat colours side by side.
export const scene = (x, y) => [(x * 3) % 256, (y * 7) % 256, 120];
export const THREE_COLOURS = (x) => (x < 200 ? [220, 30, 30] : x < 400 ? [30, 200, 40] : [40, 60, 220]);

export function setUp(work, settings = {}, { models = true, without = [] } = {}) {
  const folders = privateFolders();
  if (models) placeStandInModels(folders, without);
  const gallery = mkdtempSync(path.join(folders.root, "gallery-"));
  writeSettings(folders, { galleryFolder: gallery, uiMode: "advanced", language: "en", theme: "light", ...settings });
  const files = {
    base: path.join(work, "base.png"),
    reference1: path.join(work, "reference-1.png"),
    reference2: path.join(work, "reference-2.png"),
    pass: path.join(work, "material-id.png"),
    video: path.join(work, "clip.mp4"),
  };
  writeFileSync(files.base, makePng(640, 640, scene));
  writeFileSync(files.reference1, makePng(1600, 900, (x, y) => [x % 256, y % 256, 40]));
  writeFileSync(files.reference2, makePng(300, 200, () => [200, 200, 10]));
  writeFileSync(files.pass, makePng(600, 400, THREE_COLOURS));
  writeFileSync(files.video, Buffer.from("00000018667479706d703432", "hex"));
  return { folders, gallery, files };
}

export const js = (driver, body, ...args) => driver.executeScript(body, ...args);
export const exists = (driver, selector) => js(driver, "return !!document.querySelector(arguments[0])", selector);
// The element's text, without the marks that isolate a direction.
export const text = (driver, selector) =>
  js(driver, "return document.querySelector(arguments[0])?.textContent.replace(/[\\u2066-\\u2069]/g, '') ?? null", selector);
export const count = (driver, selector) => js(driver, "return document.querySelectorAll(arguments[0]).length", selector);

export async function fileInto(driver, selector, file) {
  const input = await until(async () => (await driver.findElements({ css: selector }))[0], `the file input ${selector}`);
  await input.sendKeys(file);
}

// The file input of a category card's add button; the category's name is a filled-in value.
export const addReferenceInput = (category) =>
  `[aria-label="${en.referenceCard.addReference.replace("{{category}}", isolated(en.referenceCategories[category].label))}"] input[type="file"]`;

export async function setBase(driver, file) {
  await fileInto(driver, `[aria-label="${en.imageViewer.selectBaseImage}"] input[type="file"], input[data-change-image]`, file);
  await until(() => exists(driver, '[data-slot="image-compare"]'), "the base image in the viewer");
}

// Turns a category card's switch to `on`.
export async function switchCategory(driver, category, on) {
  await until(
    () =>
      js(
        driver,
        `const s = document.querySelector('[data-category="' + arguments[0] + '"] > div button[role="switch"]');
         if (!s) return false;
         if ((s.getAttribute("aria-checked") === "true") !== arguments[1]) s.click();
         return (s.getAttribute("aria-checked") === "true") === arguments[1];`,
        category,
        on,
      ),
    `the ${category} switch`,
  );
}

// Chooses the pass `label` in the category's pass select: the list opened from its trigger
// when it is not open, the option clicked once it shows.
export async function choosePass(driver, category, label) {
  const trigger = `[data-category="${category}"] [data-slot="render-pass-select"]`;
  await until(async () => {
    if (!(await exists(driver, '[role="listbox"]'))) await (await driver.findElement({ css: trigger })).click();
    const option = await js(driver, "return [...document.querySelectorAll('[role=\"option\"]')].find((o) => o.textContent.trim() === arguments[0]) ?? null", label);
    if (!option) return false;
    await option.click();
    return true;
  }, `the pass ${label}`);
  await until(async () => (await text(driver, trigger))?.trim() === label, `${label} chosen`);
}

export async function generateAndRead(driver, standIn) {
  await until(() => js(driver, "const b = document.querySelector('[data-generate-button]'); return !!b && !b.disabled"), "the generate button", 60_000);
  const before = standIn.server.journal().length;
  await js(driver, "document.querySelector('[data-generate-button]').click()");
  const submit = await until(
    () => standIn.server.journal().slice(before).find((r) => r.method === "POST" && r.path === "/jobs" && r.multipart),
    "the job submission",
    60_000,
  );
  await until(async () => !(await js(driver, "return document.querySelector('[data-generate-button]').textContent.includes('…')")), "the job to end", 60_000);
  return submit.multipart;
}

export const fields = (parts, name) => parts.filter((part) => part.name === name);
export const value = (parts, name) => fields(parts, name)[0]?.value;

export async function savedMetadata(driver, gallery, before) {
  const png = await until(() => {
    const list = execFileSync("ls", [gallery], { encoding: "utf8" }).split("\n").filter((n) => n.endsWith(".png") && !before.includes(n));
    return list[0];
  }, "the saved result", 60_000);
  return JSON.parse((await invokeInPage(driver, "read_image_metadata", { path: path.join(gallery, png) })).ok);
}
export const galleryList = (gallery) => execFileSync("ls", [gallery], { encoding: "utf8" }).split("\n").filter(Boolean);

// Where the pointer goes for (x, y) of a canvas's own pixels (the canvas shows them stretched):
// an offset from the element's centre, measured once the canvas has settled where it is drawn.
async function canvasPointer(driver, selector) {
  const element = await driver.findElement({ css: selector });
  const { width, height, pixelWidth, pixelHeight } = await settledBox(driver, selector);
  return ([x, y]) => ({
    origin: element,
    x: Math.round((x / pixelWidth) * width - width / 2),
    y: Math.round((y / pixelHeight) * height - height / 2),
  });
}

// Clicks a canvas at (x, y) of its own pixels.
export async function clickCanvasAt(driver, selector, x, y) {
  const at = await canvasPointer(driver, selector);
  await driver.actions().move(at([x, y])).click().perform();
}

// A drag over the painter canvas through image pixels, pressed at the first point.
export async function strokeOn(driver, points) {
  await strokesOn(driver, [points]);
}

// Drags one after another over the painter canvas, each pressed at its first point, in one
// sequence of pointer actions. The canvas is measured once, after it has settled: with a dialog
// open over a software-drawn page a frame can take a second, and the strokes do not move it.
export async function strokesOn(driver, strokes) {
  const selector = '[data-slot="painter-overlay"]';
  // A notice that slides in over the dialog would take the pointer instead of the canvas.
  await until(
    () =>
      js(
        driver,
        `const c = document.querySelector(arguments[0]); const r = c.getBoundingClientRect();
         return arguments[1].every(([x, y]) => document.elementFromPoint(r.left + (x / c.width) * r.width, r.top + (y / c.height) * r.height) === c);`,
        selector,
        strokes.flat(),
      ),
    "the painter's canvas under every point of the strokes",
  );
  const at = await canvasPointer(driver, selector);
  let actions = driver.actions();
  for (const [first, ...rest] of strokes) {
    actions = actions.move(at(first)).press();
    for (const point of rest) actions = actions.move({ ...at(point), duration: 20 });
    actions = actions.release();
  }
  await actions.perform();
}

// The painter's mask canvas is private; its overlay shows it: the overlay alpha at a pixel.
export const overlayAlpha = (driver, x, y) =>
  js(driver, "const c = document.querySelector('[data-slot=\"painter-overlay\"]'); return c.getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data[3];", x, y);

export async function chooseTool(driver, tool) {
  await js(driver, `document.querySelector('[data-tool="${tool}"]').click()`);
  await until(() => js(driver, `return document.querySelector('[data-tool="${tool}"]').getAttribute("aria-pressed") === "true"`), `the ${tool}`);
}

// Launches the program on `folders`, runs `body` once the page is up, then ends the program.
export async function withProgram({ folders, env = {} }, body) {
  const program = await launch({ folders, env });
  try {
    await waitForPage(program.driver);
    await body(program.driver);
  } finally {
    await program.quit();
    await program.exitCode();
  }
}

// The screenshots "references-with-mask-<look>", "painter-<look>" and "camera-guide-<look>":
// two structure references and a ready-made mask with `instruction`, the painter with one
// stroke, the camera guide at orbit 40.
export async function takeReferencesShots(driver, files, look, instruction) {
  await setBase(driver, files.base);
  await switchCategory(driver, "structure", true);
  await fileInto(driver, '[data-category="structure"] [data-slot="image-drop-zone"] input[type="file"]', `${files.reference1}\n${files.reference2}`);
  await until(async () => (await count(driver, '[data-category="structure"] [data-slot="reference-thumbnail"]')) === 2, "two thumbnails");
  await fileInto(driver, '[data-slot="masks-section"] [data-slot="image-drop-zone"] input[type="file"]', files.pass);
  await until(() => exists(driver, '[data-slot="mask-row"]'), "the ready-made mask");
  await driver.findElement({ css: '[data-slot="mask-row"] input' }).sendKeys(instruction);
  await js(driver, "document.querySelector('[data-slot=\"mask-row\"]').scrollIntoView({ block: 'center' })");
  await screenshot(driver, `references-with-mask-${look}`);

  await js(driver, "document.querySelector('[data-slot=\"paint-mask\"]').click()");
  await until(() => exists(driver, '[data-slot="painter-overlay"][data-ready]'), "the painter");
  await strokeOn(driver, [[120, 200], [260, 260], [420, 240], [520, 320]]);
  await until(async () => (await overlayAlpha(driver, 260, 260)) > 0, "the stroke");
  await screenshot(driver, `painter-${look}`);
  await driver.actions().sendKeys("\uE00C").perform();
  await until(async () => !(await exists(driver, '[data-slot="freehand-mask-dialog"]')), "the painter closed");

  await js(driver, "document.querySelector('[data-camera-enabled]').click()");
  await until(() => exists(driver, '[data-slot="camera-guide"]'), "the camera guide");
  const thumb = await driver.findElement({ css: '[data-axis="orbit"] [role="slider"]' });
  // Page Up moves ten steps whatever the direction of the text.
  for (let i = 0; i < 4; i++) await thumb.sendKeys("\uE00E");
  await until(async () => (await text(driver, '[data-slot="camera-guide-values"]'))?.startsWith("40°"), "the orbit at 40");
  await screenshot(driver, `camera-guide-${look}`);
}

// The detection dialog open on the base image with its three stand-in objects found.
export async function openDetection(driver) {
  await clickButton(driver, en.masksSection.autoDetectObjects);
  await until(async () => (await count(driver, '[data-slot="detection-box"]')) === 3, "the detected objects", 60_000);
}

// Selects the person and the dog.
export async function selectTwo(driver) {
  const boxes = await driver.findElements({ css: '[data-slot="detection-box"]' });
  await boxes[0].click();
  await boxes[1].click();
}

// A suite with the stand-in API server and a work folder for its files; `register` adds the
// cases, reading both from the context it is given once the suite has started.
export function describeReferences(title, register) {
  describe(title, () => {
    const suite = {
      standIn: null,
      work: null,
      freshAccount() {
        suite.standIn.server.reset();
        suite.standIn.server.setScenario(ACCOUNTS);
        clearKey();
        storeKey();
      },
    };
    before(async () => {
      suite.standIn = await startApiStandIn(ACCOUNTS);
      suite.work = mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "korvane-references-"));
    });
    after(async () => {
      await suite.standIn?.server.close();
      clearKey();
      rmSync(suite.work, { recursive: true, force: true });
    });
    register(suite);
  });
}
