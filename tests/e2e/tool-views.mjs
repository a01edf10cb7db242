// What the local tool view suites share: opening a tool from the sidebar, choosing a source
// through the zone's file input, exporting through the real save dialog, reading exported
// images back with ffprobe and ffmpeg, and the screenshots of a view in dark and in Persian.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { SHOWN_IN_PAGE, launch, privateFolders, screenshot, settled, until, waitForPage, writeSettings } from "./harness.mjs";
import { placeStandInModels } from "./model-server.mjs";
import { answerDialog, mainWindowName } from "./native-dialog.mjs";

const locale = (language) => JSON.parse(readFileSync(new URL(`../../locales/${language}/common.json`, import.meta.url), "utf8"));

// Starts a program in English and the light theme (plus `settings`) with the stand-in models placed
// (but those in `withoutModels`), a work folder holding `files` (name → bytes), and the tool
// `label` open.
export async function launchWithTool(label, { files = {}, withoutModels, settings = {} } = {}) {
  const folders = privateFolders();
  placeStandInModels(folders, withoutModels);
  writeSettings(folders, { language: "en", theme: "light", ...settings });
  const work = path.join(folders.root, "work");
  mkdirSync(work);
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(work, name), bytes);
  const program = await launch({ folders });
  await waitForPage(program.driver);
  const main = await mainWindowName();
  await openTool(program.driver, label);
  return { program, driver: program.driver, main, work };
}

// Opens the tool from the sidebar as a user would: unfold the image group, click the entry.
export async function openTool(driver, label, ready = '[data-slot="local-tool-layout"]') {
  await until(() =>
    driver.executeScript(
      `const label = arguments[0];
       const entry = [...document.querySelectorAll('[data-sidebar="menu-sub-button"]')].find((el) => el.textContent.trim() === label);
       if (entry && entry.getBoundingClientRect().height > 0) { entry.click(); return true; }
       document.querySelector('[data-sidebar="menu-action"][aria-expanded="false"]')?.click();
       return false;`,
      label,
    ),
    `the sidebar entry ${label}`,
  );
  await until(() => driver.executeScript("return !!document.querySelector(arguments[0])", ready), "the tool view");
}

// The zone's own file input, as a user's choice in it: the drop zone, else "Change image". The
// zone comes a moment after the view, once the view knows its model is in place.
export async function chooseSource(driver, file, zoneLabels) {
  const input = await until(async () => {
    for (const label of zoneLabels) {
      const inputs = await driver.findElements({ css: `[aria-label="${label}"] input[type="file"]` });
      if (inputs.length > 0) return inputs[0];
    }
    return null;
  }, `a zone among ${zoneLabels.join(", ")}`);
  await input.sendKeys(file);
}

// Clicks the first visible, enabled button whose text is `text`, once it keeps its place.
export async function clickButton(driver, text, selector = "button") {
  const element = await until(() =>
    driver.executeScript(
      `const shown = ${SHOWN_IN_PAGE};
       return [...document.querySelectorAll(arguments[1])].find((e) => shown(e.textContent).trim() === arguments[0] && e.offsetParent !== null && !e.disabled) ?? null;`,
      text,
      selector,
    ),
    `a button reading ${text}`,
  );
  await settled(driver, element);
  await until(async () => {
    try {
      await element.click();
      return true;
    } catch (error) {
      if (error.name !== "ElementNotInteractableError") throw error;
      return false;
    }
  }, "a clickable element");
}

// Picks `text` in the select labelled "Export size".
export async function chooseExportSize(driver, text) {
  await clickButton(driver, await driver.executeScript(`return document.querySelector('[data-slot="export-size"] [role="combobox"]').textContent.trim()`), '[data-slot="export-size"] [role="combobox"]');
  await clickButton(driver, text, '[role="option"]');
  await until(async () =>
    (await driver.executeScript(`return document.querySelector('[data-slot="export-size"] [role="combobox"]').textContent.trim()`)) === text,
    `the size ${text}`,
  );
}

// Clicks the button reading `label`, answers the save dialog it opens with `file` and waits
// until the file reads as an image.
export async function exportThrough(driver, main, label, file) {
  await clickButton(driver, label);
  await answerDialog(main, file);
  await until(() => existsSync(file) && probeImage(file), `the exported ${path.basename(file)}`);
  return file;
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

// One case for dark and one for Persian, each in a program of its own with the stand-in models
// placed and `settings` added: `show(driver, texts, folders)` brings the view to what the
// screenshot "<shot>-dark" or "<shot>-fa" holds, in that language's texts.
export function describeInDarkAndPersian(title, shot, { settings = {}, show }) {
  describe(`${title} in dark and in Persian`, () => {
    for (const [name, looks, texts] of [
      ["dark", { language: "en", theme: "dark" }, locale("en")],
      ["fa", { language: "fa", theme: "light" }, locale("fa")],
    ]) {
      it(`shows it with a result (${name})`, async () => {
        const folders = privateFolders();
        placeStandInModels(folders);
        writeSettings(folders, { ...settings, ...looks });
        const program = await launch({ folders });
        try {
          await waitForPage(program.driver);
          await show(program.driver, texts, folders);
          await screenshot(program.driver, `${shot}-${name}`);
        } finally {
          await program.quit();
        }
      });
    }
  });
}
