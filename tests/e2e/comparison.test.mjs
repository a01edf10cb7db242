// The comparison view in the real window: two images chosen through the slots' file inputs,
// the modes, the reveal line dragged to both edges, the pair kept in the slot files and the
// store file across restarts, a slot file deleted while the program is closed, and a text file
// refused. Screenshots of the view in light, dark and Persian land next to the binary.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Origin } from "selenium-webdriver";
import { appData, invokeInPage, launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import { makePng } from "./png.mjs";

const english = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const persian = JSON.parse(readFileSync(new URL("../../locales/fa/common.json", import.meta.url), "utf8"));

const slotFile = (folders, slot) => path.join(appData(folders), "comparison", `${slot}.bin`);

function storedPair(folders) {
  const file = path.join(appData(folders), "comparison.json");
  if (!existsSync(file)) return null;
  const text = JSON.parse(readFileSync(file, "utf8"))["comparison-workspace"];
  return text ? JSON.parse(text).state : null;
}

// Opens the view from the sidebar as a user would: unfold the image group, click the tool.
async function openComparison(driver, label) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const label = arguments[0];
         const entry = [...document.querySelectorAll('[data-sidebar="menu-sub-button"]')].find((el) => el.textContent.trim() === label);
         if (entry && entry.getBoundingClientRect().height > 0) { entry.click(); return true; }
         const fold = document.querySelector('[data-sidebar="menu-action"][aria-expanded="false"]');
         fold?.click();
         return false;`,
        label,
      ),
    15_000,
    "the tool entry did not appear",
  );
  await driver.wait(async () => driver.executeScript(`return !!document.querySelector('[data-slot="comparison-view"]')`), 30_000);
}

function viewState(driver) {
  return driver.executeScript(`
    const q = (s) => document.querySelector(s);
    const zones = [...document.querySelectorAll('[data-slot="comparison-view"] [data-slot="image-drop-zone"]')];
    const frame = q('[data-slot="image-compare"]');
    const toggle = q('[data-slot="image-compare-mode-toggle"]');
    return {
      empty: !!q('[data-slot="comparison-empty"]'),
      names: zones.map((z) => z.querySelector('[data-slot="comparison-slot-name"]').textContent),
      mode: frame ? frame.dataset.mode : null,
      modes: toggle ? [...toggle.querySelectorAll('[role="radio"]')].map((r) => r.textContent) : [],
      alert: q('[data-slot="comparison-view"] [role="alert"]')?.textContent ?? null,
      images: [...document.querySelectorAll('[data-slot="comparison-frame"] img')].map((img) => ({
        alt: img.alt, loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth, height: img.naturalHeight,
      })),
    };`);
}

async function waitForState(driver, test, message) {
  let last;
  await driver
    .wait(async () => {
      last = await viewState(driver);
      return test(last);
    }, 15_000)
    .catch(() => assert.fail(`${message}: ${JSON.stringify(last)}`));
  return last;
}

async function chooseFile(driver, zoneLabel, file) {
  const input = await driver.findElement({ css: `[aria-label="${zoneLabel}"] input[type="file"]` });
  await input.sendKeys(file);
}

// Clicks the mode `text`. A swap re-renders the toggle, so a radio found a moment ago may be gone:
// the lookup then starts again.
async function pickMode(driver, text) {
  const clicked = await until(async () => {
    try {
      const radios = await driver.findElements({ css: '[data-slot="image-compare-mode-toggle"] [role="radio"]' });
      for (const radio of radios) {
        if ((await radio.getText()) === text) {
          await radio.click();
          return "clicked";
        }
      }
      return "absent";
    } catch (error) {
      if (error.name === "StaleElementReferenceError") return false;
      throw error;
    }
  }, `the mode ${text}`);
  if (clicked === "absent") assert.fail(`no mode ${text}`);
}

// Whatever lies at a few points across the pair's box.
function hitsAcross(driver) {
  return driver.executeScript(`
    const r = document.querySelector('[data-slot="split-compare-before"] img').getBoundingClientRect();
    return [0.1, 0.3, 0.7, 0.9].map((f) => document.elementFromPoint(r.left + r.width * f, r.top + r.height / 2)?.alt ?? null);`);
}

async function dragLineTo(driver, edge) {
  const knob = await driver.findElement({ css: '[data-slot="split-compare-handle"]' });
  const rect = await driver.executeScript(
    `const r = document.querySelector('[data-slot="split-compare-viewport"]').getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, height: r.height };`,
  );
  // Past the viewport's edge (inside the window), where the line stops at 0 or 100 %.
  const x = Math.round(edge === "left" ? rect.left - 10 : rect.right + 10);
  const y = Math.round(rect.top + rect.height / 2);
  await driver.actions({ async: true }).move({ origin: knob }).press().move({ origin: Origin.VIEWPORT, x, y }).release().perform();
}

describe("the comparison view", () => {
  let program;
  let work;
  let folders;
  const files = {};
  const t = english.comparisonView;

  before(() => {
    work = mkdtempSync(path.join(tmpdir(), "korvane-compare-"));
    // A small before image and a 4× larger after image of the same picture, with distinct colours.
    files.before = path.join(work, "before.png");
    files.after = path.join(work, "after.png");
    files.text = path.join(work, "notes.txt");
    writeFileSync(files.before, makePng(100, 80, (x, y) => [x * 2, 60 + y, 200 - x]));
    writeFileSync(files.after, makePng(400, 320, (x, y) => [(x >> 5) % 2 ? 230 : 40, 120 + (y >> 2), 90]));
    writeFileSync(files.text, "not an image");
    folders = privateFolders();
    writeSettings(folders, { language: "en", theme: "light" });
  });
  after(async () => {
    await program?.quit();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function start() {
    await program?.quit();
    program = await launch({ folders });
    await waitForPage(program.driver);
    return program.driver;
  }

  it("keeps two images, compares them in one box and reveals each alone at the line's edges", async () => {
    const driver = await start();
    await openComparison(driver, english.tools.compare.label);
    let state = await viewState(driver);
    assert.equal(state.empty, true);
    assert.deepEqual(state.names, [t.emptySlot, t.emptySlot]);

    await chooseFile(driver, t.choose.before, files.before);
    state = await waitForState(driver, (s) => s.images.some((i) => i.loaded), "the before image is shown");
    assert.deepEqual(state.modes, [], "one image offers no modes");
    await chooseFile(driver, t.choose.after, files.after);
    state = await waitForState(driver, (s) => s.modes.length === 3, "both images offer the modes");
    assert.deepEqual(state.modes, [english.imageCompare.after, english.imageCompare.before, english.imageCompare.compare]);
    assert.deepEqual(state.names, ["before.png", "after.png"]);

    await pickMode(driver, english.imageCompare.compare);
    state = await waitForState(driver, (s) => s.mode === "compare" && s.images.length === 2 && s.images.every((i) => i.loaded), "compare shows both");
    assert.deepEqual(
      state.images.map((i) => [i.alt, i.width, i.height]),
      [
        [t.before, 100, 80],
        [t.after, 400, 320],
      ],
    );
    const boxes = await driver.executeScript(
      `return [...document.querySelectorAll('[data-slot="split-compare-view"] img')].map((img) => { const r = img.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); });`,
    );
    assert.deepEqual(boxes[0], boxes[1], "both images cover the same box");
    // The box is the before image's: a small image is shown at 100 %, never enlarged to fit.
    assert.deepEqual(boxes[0].slice(2), [100, 80]);

    await dragLineTo(driver, "left");
    assert.deepEqual(await hitsAcross(driver), [t.before, t.before, t.before, t.before]);
    await dragLineTo(driver, "right");
    assert.deepEqual(await hitsAcross(driver), [t.after, t.after, t.after, t.after]);

    assert.deepEqual(readFileSync(slotFile(folders, "a")), readFileSync(files.before));
    assert.deepEqual(readFileSync(slotFile(folders, "b")), readFileSync(files.after));

    await driver.findElement({ css: `button[aria-label="${t.swap}"]` }).click();
    await waitForState(driver, (s) => s.names[0] === "after.png", "swapped");
    await pickMode(driver, english.imageCompare.before);
    await driver.wait(async () => storedPair(folders)?.swapped === true && storedPair(folders)?.mode === "before", 30_000);
    // The swap exchanged the roles, not the files.
    assert.deepEqual(readFileSync(slotFile(folders, "a")), readFileSync(files.before));
  });

  it("brings the pair back swapped with its mode after a restart, and refuses a text file", async () => {
    const driver = await start();
    await openComparison(driver, english.tools.compare.label);
    let state = await waitForState(driver, (s) => s.images.some((i) => i.loaded), "the pair is restored");
    assert.deepEqual(state.names, ["after.png", "before.png"]);
    assert.equal(state.mode, "before");
    assert.deepEqual(state.images.map((i) => [i.alt, i.width]), [[t.before, 400]]);

    const written = statSync(slotFile(folders, "a")).mtimeMs;
    await chooseFile(driver, t.choose.after, files.text);
    // The zone's change handler has run once it has emptied its input; a write it started
    // would have been sent before the command round trip that follows.
    await driver.wait(
      async () => driver.executeScript(`return document.querySelector('[aria-label="${t.choose.after}"] input').value === ""`),
      5_000,
    );
    await invokeInPage(driver, "plugin:path|join", { paths: ["a", "b"] });
    state = await viewState(driver);
    assert.deepEqual(state.names, ["after.png", "before.png"]);
    assert.equal(statSync(slotFile(folders, "a")).mtimeMs, written);
    assert.deepEqual(readFileSync(slotFile(folders, "a")), readFileSync(files.before));

    await pickMode(driver, english.imageCompare.compare);
    await waitForState(driver, (s) => s.images.length === 2 && s.images.every((i) => i.loaded), "compare shows both");
    await screenshot(driver, "comparison-light");
  });

  it("is drawn in the dark theme and in Persian, its images left to right", async () => {
    writeSettings(folders, { language: "en", theme: "dark" });
    let driver = await start();
    await openComparison(driver, english.tools.compare.label);
    await waitForState(driver, (s) => s.images.length === 2 && s.images.every((i) => i.loaded), "compare shows both");
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
    await screenshot(driver, "comparison-dark");

    writeSettings(folders, { language: "fa", theme: "light" });
    driver = await start();
    await openComparison(driver, persian.tools.compare.label);
    await waitForState(driver, (s) => s.images.length === 2 && s.images.every((i) => i.loaded), "compare shows both");
    const layout = await driver.executeScript(`
      const view = document.querySelector('[data-slot="split-compare-view"]');
      const after = document.querySelector('[data-slot="split-compare-after"] span').getBoundingClientRect();
      const before = document.querySelector('[data-slot="split-compare-before"] span').getBoundingClientRect();
      return { page: document.documentElement.dir, view: getComputedStyle(view).direction, afterBadgeLeftOfBefore: after.left < before.left };`);
    assert.deepEqual(layout, { page: "rtl", view: "ltr", afterBadgeLeftOfBefore: true });
    await screenshot(driver, "comparison-fa");
  });

  it("shows the restore text and the other image when a slot file went missing while closed", async () => {
    await program?.quit();
    program = undefined;
    writeSettings(folders, { language: "en", theme: "light" });
    // Swapped: before is b.bin, after is a.bin.
    unlinkSync(slotFile(folders, "a"));
    const driver = await start();
    await openComparison(driver, english.tools.compare.label);
    const state = await waitForState(driver, (s) => s.alert !== null && s.images.some((i) => i.loaded), "the restore text and one image");
    assert.equal(state.alert, t.restoreFailed);
    assert.deepEqual(state.names, ["after.png", t.emptySlot]);
    assert.deepEqual(state.images.map((i) => [i.alt, i.width]), [[t.before, 400]]);
    assert.ok(existsSync(slotFile(folders, "b")));
  });
});
