// The object mask view in the real program with the stand-in detector (person, dog and an
// unlabelled object at fixed boxes): the boxes and badges, one united mask through the save
// dialog and one mask per object through the folder dialog, read back with ffmpeg against the
// detector's own masks; the tinted selection in Compare; a large JPEG scaled down once; an
// undecodable file. Screenshots in light; object_mask_view_shots.test.mjs takes the dark and
// Persian ones.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { answerDialog } from "./native-dialog.mjs";
import { invokeInPage, screenshot, until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import {
  chooseSource,
  clickButton,
  exportThrough,
  launchWithTool,
  pngToJpeg,
  probeImage,
  rawPixels,
} from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const ZONES = [en.common.openAnImage, en.common.changeImage];
const PERSON = [64, 64, 320, 320];
const DOG = [320, 160, 576, 480];
const scene = (x, y) => [(x * 3) % 256, (y * 7) % 256, 120];

const state = (driver) =>
  driver.executeScript(`
    const q = (s) => document.querySelector(s);
    return {
      boxes: [...document.querySelectorAll('[data-slot="detection-box"]')].map((b) => ({ text: b.textContent, pressed: b.getAttribute("aria-pressed") === "true" })),
      content: q('[data-slot="mask-frame"]')?.dataset.content ?? null,
      note: q('[data-slot="source-scaled-down"]')?.textContent ?? null,
      dropZone: !!q('[aria-label="${en.common.openAnImage}"]'),
      exportText: [...document.querySelectorAll('[data-slot="local-tool-panel"] button')].map((b) => b.textContent.trim()).find((t) => t.startsWith("Export")) ?? null,
      splitAfter: q('[data-slot="split-compare-after"] img')?.alt ?? null,
    };`);

const boxesShown = (driver, count = 3) => until(async () => (await state(driver)).boxes.length === count, "the detection boxes", 60_000);

async function toggleBox(driver, index) {
  const boxes = await driver.findElements({ css: '[data-slot="detection-box"]' });
  await boxes[index].click();
}

// 255 inside the box, 0 well outside it (a pixel in from each edge, as the mask is soft there).
function assertBoxMask(file, [x1, y1, x2, y2], inside, width = 640) {
  const grey = rawPixels(file, "gray");
  const at = (x, y) => grey[y * width + x];
  assert.equal(at(x1 + 4, y1 + 4), inside);
  assert.equal(at((x1 + x2) >> 1, (y1 + y2) >> 1), inside);
  assert.equal(at(x2 - 4, y2 - 4), inside);
  assert.equal(at(x1 - 20 < 0 ? 0 : x1 - 20, y1), 0);
}

describe("the object mask view", () => {
  let program;
  let driver;
  let work;
  let main;

  before(async () => {
    ({ program, driver, main, work } = await launchWithTool(en.tools["object-mask-generator"].label, {
      files: { "scene.png": makePng(640, 640, scene), "large.png": makePng(4000, 3000, scene), "broken.png": randomBytes(4096) },
    }));
    pngToJpeg(path.join(work, "large.png"), path.join(work, "large.jpg"));
  });
  after(async () => program?.quit());

  // The detector's own masks of the scene, as the view received them: the files of the person
  // and of the dog.
  async function nativeMasks() {
    const found = await invokeInPage(driver, "detect_objects", {
      imageBase64: readFileSync(path.join(work, "scene.png")).toString("base64"),
      tier: "fast",
      useGpu: null,
    });
    return found.ok.slice(0, 2).map((d, i) => {
      const mask = path.join(work, `native-${i}.png`);
      writeFileSync(mask, Buffer.from(d.maskPngBase64, "base64"));
      return mask;
    });
  }

  const setCombine = async (on) => {
    const toggle = await driver.executeScript(
      `return [...document.querySelectorAll('[data-slot="switch-row"]')].find((row) => row.querySelector("label").textContent === arguments[0]).querySelector('[role="switch"]')`,
      en.autoDetectMaskDialog.combineIntoOneMask,
    );
    if ((await toggle.getAttribute("aria-checked")) !== String(on)) await toggle.click();
    await until(async () => (await toggle.getAttribute("aria-checked")) === String(on), "the combine switch");
  };

  it("shows the three detections with their badges", async () => {
    await chooseSource(driver, path.join(work, "scene.png"), ZONES);
    await boxesShown(driver);
    assert.deepEqual((await state(driver)).boxes.map((b) => b.text), ["person 90%", "dog 60%", "object 50%"]);
  });

  it("unites the selected masks into one file by the per-pixel maximum and empties the selection", async () => {
    await toggleBox(driver, 0);
    await toggleBox(driver, 1);
    await until(async () => (await state(driver)).exportText === en.objectMaskGeneratorView.exportMask, "Export mask");
    await screenshot(driver, "object-mask-view-light");
    const file = await exportThrough(driver, main, en.objectMaskGeneratorView.exportMask, path.join(work, "united.png"));
    assert.deepEqual([probeImage(file).width, probeImage(file).height], [640, 640]);
    await until(async () => (await state(driver)).boxes.every((b) => !b.pressed), "an empty selection");

    const masks = await nativeMasks();
    assertBoxMask(masks[0], PERSON, 255);
    assertBoxMask(masks[1], DOG, 128);
    const united = rawPixels(file, "gray");
    const [person, dog] = masks.map((mask) => rawPixels(mask, "gray"));
    assert.equal(united.length, 640 * 640);
    for (let i = 0; i < united.length; i += 61) assert.equal(united[i], Math.max(person[i], dog[i]), `pixel ${i}`);
  });

  it("exports one mask per selected object into a folder with combine off, as the detector made them", async () => {
    await setCombine(false);
    await toggleBox(driver, 0);
    await toggleBox(driver, 1);
    const exportText = en.objectMaskGeneratorView.exportNMasks_other.replace("{{count}}", "2");
    await until(async () => (await state(driver)).exportText === exportText, exportText);
    const folder = path.join(work, "masks");
    mkdirSync(folder);
    await clickButton(driver, exportText);
    await answerDialog(main, folder, { location: true });
    await until(async () => (await state(driver)).boxes.every((b) => !b.pressed), "an empty selection");

    assert.deepEqual(readdirSync(folder).sort(), ["mask-01-person.png", "mask-02-dog.png"]);
    const [person, dog] = ["mask-01-person.png", "mask-02-dog.png"].map((name) => path.join(folder, name));
    for (const file of [person, dog]) assert.deepEqual(probeImage(file), { width: 640, height: 640, pixFmt: "gray" });
    assertBoxMask(person, PERSON, 255);
    assertBoxMask(dog, DOG, 128);
    const masks = await nativeMasks();
    assert.ok(readFileSync(person).equals(readFileSync(masks[0])), "the person's mask differs from the detector's");
    assert.ok(readFileSync(dog).equals(readFileSync(masks[1])), "the dog's mask differs from the detector's");
    await setCombine(true);
  });

  it("shows the tinted selection in Compare", async () => {
    await toggleBox(driver, 0);
    await clickButton(driver, en.imageCompare.compare, '[data-slot="image-compare-mode-toggle"] [role="radio"]');
    await until(async () => (await state(driver)).splitAfter === en.objectMaskGeneratorView.afterSelection, "the split view");
    await screenshot(driver, "object-mask-view-compare-light");
    await clickButton(driver, en.imageCompare.after, '[data-slot="image-compare-mode-toggle"] [role="radio"]');
    await until(async () => (await state(driver)).content === "detection", "the detections again");
  });

  it("scales a 4000 × 3000 JPEG down to 2048 × 1536 once, and its masks with it", async () => {
    await driver.executeScript(`window.__errors = []; const e = console.error; console.error = (...a) => { window.__errors.push(a.map(String).join(" ")); e(...a); };`);
    await chooseSource(driver, path.join(work, "large.jpg"), ZONES);
    const note = await until(async () => (await state(driver)).note, "the scaled-down note", 90_000).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await driver.executeScript("return [window.__errors, document.querySelector('[data-slot=local-tool-layout]')?.innerText.slice(0, 300)]"))}`);
    });
    assert.equal(note, `${en.objectMaskGeneratorView.sourceScaledDown} 2048 × 1536`);
    await until(async () => (await state(driver)).boxes.length > 0, "the detections", 60_000);
    await toggleBox(driver, 0);
    const file = await exportThrough(driver, main, en.objectMaskGeneratorView.exportMask, path.join(work, "large-mask.png"));
    const { width, height } = probeImage(file);
    assert.deepEqual({ width, height }, { width: 2048, height: 1536 });
  });

  it("returns to the drop zone for a file it cannot prepare", async () => {
    await driver.executeScript(`window.__errors = []; const e = console.error; console.error = (...a) => { window.__errors.push(String(a[0])); e(...a); };`);
    await chooseSource(driver, path.join(work, "broken.png"), ZONES);
    await until(async () => (await state(driver)).dropZone, "the drop zone");
    assert.ok((await driver.executeScript("return window.__errors")).includes("Failed to prepare the source image"));
  });
});
