// What the local tool view suites share: the stand-in models placed where a user's finished
// downloads would be, the settings file, opening a tool from the sidebar, choosing a source
// through the zone's file input, answering the real GTK file choosers with xdotool, reading
// exported images back with ffprobe and ffmpeg, and screenshots.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeStandInModels } from "./model-server.mjs";

export const shotsDir = path.join(path.dirname(process.env.KORVANE_BINARY ?? "../../build/korvane"), "e2e-screenshots");

export const appDataOf = (folders) => path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");

// The twelve stand-ins in the default models folder, but those named in `without`.
export function placeStandInModels(folders, without = []) {
  const models = path.join(appDataOf(folders), "models");
  mkdirSync(models, { recursive: true });
  makeStandInModels(models);
  for (const name of without) rmSync(path.join(models, name));
  return models;
}

// English unless `state` names another language.
export function writeSettings(folders, state) {
  mkdirSync(appDataOf(folders), { recursive: true });
  const stored = JSON.stringify({ state: { language: "en", ...state }, version: 1 });
  writeFileSync(path.join(appDataOf(folders), "settings.json"), JSON.stringify({ "korvane-settings": stored }));
}

export async function until(what, check, ms = 30_000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Opens the tool from the sidebar as a user would: unfold the image group, click the entry.
export async function openTool(driver, label, ready = '[data-slot="local-tool-layout"]') {
  await until(`the sidebar entry ${label}`, () =>
    driver.executeScript(
      `const label = arguments[0];
       const entry = [...document.querySelectorAll('[data-sidebar="menu-sub-button"]')].find((el) => el.textContent.trim() === label);
       if (entry && entry.getBoundingClientRect().height > 0) { entry.click(); return true; }
       document.querySelector('[data-sidebar="menu-action"][aria-expanded="false"]')?.click();
       return false;`,
      label,
    ),
  );
  await until("the tool view", () => driver.executeScript("return !!document.querySelector(arguments[0])", ready));
}

// The zone's own file input, as a user's choice in it: the drop zone, else "Change image".
export async function chooseSource(driver, file, zoneLabels) {
  for (const label of zoneLabels) {
    const inputs = await driver.findElements({ css: `[aria-label="${label}"] input[type="file"]` });
    if (inputs.length > 0) return inputs[0].sendKeys(file);
  }
  throw new Error(`no zone among ${zoneLabels.join(", ")}`);
}

// Clicks the first visible, enabled button whose text is `text`.
export async function clickButton(driver, text, selector = "button") {
  const element = await until(`a button reading ${text}`, () =>
    driver.executeScript(
      `return [...document.querySelectorAll(arguments[1])].find((e) => e.textContent.trim() === arguments[0] && e.offsetParent !== null && !e.disabled) ?? null;`,
      text,
      selector,
    ),
  );
  await until("a clickable element", async () => {
    try {
      await element.click();
      return true;
    } catch (error) {
      if (error.name !== "ElementNotInteractableError") throw error;
      return false;
    }
  });
}

// Picks `text` in the select labelled "Export size".
export async function chooseExportSize(driver, text) {
  await clickButton(driver, await driver.executeScript(`return document.querySelector('[data-slot="export-size"] [role="combobox"]').textContent.trim()`), '[data-slot="export-size"] [role="combobox"]');
  await clickButton(driver, text, '[role="option"]');
  await until(`the size ${text}`, async () =>
    (await driver.executeScript(`return document.querySelector('[data-slot="export-size"] [role="combobox"]').textContent.trim()`)) === text,
  );
}

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();
const activeWindow = () => {
  try {
    return xdotool("getactivewindow", "getwindowname");
  } catch {
    return null;
  }
};

export const mainWindowName = () => until("the main window", activeWindow);

// Answers the GTK chooser that takes the focus from the main window: types the full path (in
// the location field for a folder chooser, opened with Ctrl+L) and confirms with Return, once
// more when the chooser first entered a typed folder. With `cancel`, presses Escape instead.
export async function answerChooser(main, typed, { folder = false, cancel = false } = {}) {
  await until("a file chooser", () => {
    const name = activeWindow();
    return name !== null && name !== main;
  });
  if (cancel) {
    xdotool("key", "Escape");
    await until("the chooser to close", () => activeWindow() === main, 10_000);
    return;
  }
  if (folder) {
    // The folder chooser opens on its recent files, where a typed folder cannot be chosen:
    // the typed path with a slash enters the folder, and Open then takes it.
    xdotool("key", "--clearmodifiers", "ctrl+l");
    xdotool("key", "--clearmodifiers", "ctrl+a");
    xdotool("type", "--delay", "10", `${typed}/`);
    xdotool("key", "Return");
    await sleep(500);
    xdotool("key", "--clearmodifiers", "alt+o");
    await until("the chooser to close", () => activeWindow() === main, 10_000);
    return;
  }
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "10", typed);
  for (let attempt = 0; attempt < 3; attempt++) {
    xdotool("key", "Return");
    try {
      await until("the chooser to close", () => activeWindow() === main, 4_000);
      return;
    } catch {
      // Still open: the chooser entered the folder.
    }
  }
  xdotool("key", "Escape");
  throw new Error("the chooser did not close");
}

// {width, height, pixFmt} of an image file.
export function probeImage(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt", "-of", "json", file], { encoding: "utf8" });
  const stream = JSON.parse(out).streams[0];
  return { width: stream.width, height: stream.height, pixFmt: stream.pix_fmt };
}

// The image's pixels converted to `pixFmt` (rgb24, rgba, gray, gray16be …), rows top to bottom.
export function rawPixels(file, pixFmt) {
  return execFileSync("ffmpeg", ["-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", pixFmt, "-"], { maxBuffer: 256 * 1024 * 1024 });
}

// A JPEG of a PNG, through ffmpeg.
export function pngToJpeg(png, jpeg) {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-i", png, "-q:v", "3", jpeg]);
}

// After the page has drawn a frame with what it holds now.
export async function screenshot(driver, name) {
  await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(path.join(shotsDir, `${name}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
}

// The texts the page's elements matching `selector` held at any moment since the call, kept
// by a mutation observer (a short-lived veil may come and go between two polls).
export function recordTexts(driver, selector) {
  return driver.executeScript(
    `window.__seen = new Set();
     const note = () => document.querySelectorAll(arguments[0]).forEach((e) => window.__seen.add(e.textContent));
     window.__seenObserver?.disconnect();
     window.__seenObserver = new MutationObserver(note);
     window.__seenObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`,
    selector,
  );
}

export const recordedTexts = (driver) => driver.executeScript("return [...window.__seen]");
