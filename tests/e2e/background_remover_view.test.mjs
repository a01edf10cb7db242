// The background remover in the real program with the stand-in models: a cutout over the
// checkerboard, its 2K and 1K exports read back with ffmpeg (alpha from the stand-in's red
// threshold), source and result kept across views, the quality tier's gate label with the
// result kept, and an undecodable file. Screenshots in light, dark and Persian.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import {
  chooseExportSize,
  chooseSource,
  clickButton,
  describeInDarkAndPersian,
  exportThrough,
  launchWithTool,
  openTool,
  probeImage,
  rawPixels,
} from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const ZONES = [en.common.openAnImage, en.common.changeImage];
// Red 200 on the left half (kept by the stand-in), 50 on the right (removed).
const halves = (width) => (x) => (x < width / 2 ? [200, 90, 30] : [50, 90, 30]);

const state = (driver) =>
  driver.executeScript(`
    const q = (s) => document.querySelector(s);
    const body = q('[data-slot="image-compare-body"]');
    return {
      images: [...document.querySelectorAll('[data-slot="image-compare"] img')].map((i) => i.alt),
      checkerboard: body ? getComputedStyle(body).backgroundImage.includes("conic-gradient") : false,
      alert: q('[data-slot="tool-failure"]')?.textContent ?? null,
      gate: q('[data-slot="model-file-controls"] h3')?.textContent ?? null,
    };`);

async function runAndWait(driver) {
  await clickButton(driver, en.backgroundRemoverView.removeBackground);
  await until(async () => (await state(driver)).images.includes(en.backgroundRemoverView.afterResult), "the cutout", 60_000);
}

describe("the background remover view", () => {
  let program;
  let driver;
  let work;
  let main;

  before(async () => {
    ({ program, driver, main, work } = await launchWithTool(en.tools["background-remover"].label, {
      withoutModels: ["background-remover-quality.bin"],
      files: { "halves.png": makePng(300, 200, halves(300)), "large.png": makePng(1500, 1000, halves(1500)), "broken.png": randomBytes(4096) },
    }));
  });
  after(async () => program?.quit());

  const exportTo = (name) => exportThrough(driver, main, en.common.exportPng, path.join(work, name));

  it("cuts out the left half over the checkerboard and exports it with its alpha", async () => {
    await chooseSource(driver, path.join(work, "halves.png"), ZONES);
    await runAndWait(driver);
    assert.equal((await state(driver)).checkerboard, true);
    await screenshot(driver, "background-remover-view-light");
    const file = await exportTo("cutout.png");
    assert.deepEqual(probeImage(file), { width: 300, height: 200, pixFmt: "rgba" });
    const pixels = rawPixels(file, "rgba");
    const alpha = (x, y) => pixels[(y * 300 + x) * 4 + 3];
    for (const [x, y] of [[2, 2], [100, 100], [140, 190]]) assert.equal(alpha(x, y), 255, `inside the left half at ${x},${y}`);
    for (const [x, y] of [[160, 5], [250, 100], [297, 197]]) assert.equal(alpha(x, y), 0, `inside the right half at ${x},${y}`);
  });

  it("exports a 1500 × 1000 cutout at 1K as 1024 × 683", async () => {
    await chooseSource(driver, path.join(work, "large.png"), ZONES);
    await runAndWait(driver);
    await chooseExportSize(driver, en.backgroundRemoverView.exportSize1k);
    assert.deepEqual(probeImage(await exportTo("large-1k.png")), { width: 1024, height: 683, pixFmt: "rgba" });
  });

  it("keeps source and result across views, and keeps the result when the quality tier's gate shows", async () => {
    await openTool(driver, en.tools.compare.label, '[data-slot="comparison-view"]');
    await openTool(driver, en.tools["background-remover"].label);
    await until(async () => (await state(driver)).images.includes(en.backgroundRemoverView.afterResult), "the same pair");
    await clickButton(driver, en.common.quality, "td");
    await until(async () => (await state(driver)).gate === "Background Remover — Quality", "the quality gate");
    await clickButton(driver, en.common.fast, "td");
    await until(async () => (await state(driver)).images.includes(en.backgroundRemoverView.afterResult), "the kept result");
  });

  it("shows the failure for an undecodable file and keeps the source for the next run", async () => {
    await chooseSource(driver, path.join(work, "broken.png"), ZONES);
    await clickButton(driver, en.backgroundRemoverView.removeBackground);
    await until(async () => (await state(driver)).alert === en.backgroundRemoverView.removalFailed, "the failure");
    assert.match(program.log(), /client: background removal failed \(model=local\): processing_failed/);
    await chooseSource(driver, path.join(work, "halves.png"), ZONES);
    await runAndWait(driver);
  });
});

describeInDarkAndPersian("the background remover view", "background-remover-view", {
  async show(driver, texts, folders) {
    const file = path.join(folders.root, "halves.png");
    writeFileSync(file, makePng(300, 200, halves(300)));
    await openTool(driver, texts.tools["background-remover"].label);
    await chooseSource(driver, file, [texts.common.openAnImage]);
    await clickButton(driver, texts.backgroundRemoverView.removeBackground);
    await until(async () => (await state(driver)).images.includes(texts.backgroundRemoverView.afterResult), "the cutout", 60_000);
  },
});
