// The upscale view's reduced export sizes in the real program with the stand-in models: a
// 600 × 400 source upscaled to 2400 × 1600 offers 2K, and its 2K export read back with ffprobe
// is 2048 × 1365. In a program of its own, as the 4× run of a larger image takes a while.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import {
  chooseExportSize,
  chooseSource,
  clickButton,
  exportThrough,
  launchWithTool,
  probeImage,
} from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const colour = (x, y) => [(x * 4) % 256, (y * 5) % 256, (x * y) % 256];

const state = (driver) =>
  driver.executeScript(`return {
    expected: document.querySelector('[data-slot="upscale-expected-output"]')?.textContent ?? null,
    images: [...document.querySelectorAll('[data-slot="image-compare"] img')].map((i) => i.alt),
  };`);

describe("the upscale view's export sizes", () => {
  let program;
  let driver;
  let work;
  let main;

  before(async () => {
    ({ program, driver, main, work } = await launchWithTool(en.tools.upscale.label, { files: { "wide.png": makePng(600, 400, colour) } }));
  });
  after(async () => program?.quit());

  it("offers 2K for a 600 × 400 source and exports it at 2048 × 1365", async () => {
    await chooseSource(driver, path.join(work, "wide.png"), [en.common.openAnImage]);
    await until(async () => (await state(driver)).expected === "Expected output: 2400×1600", "the expected output");
    await clickButton(driver, en.tools.upscale.label, '[data-slot="local-tool-panel"] button');
    await until(async () => (await state(driver)).images.includes(en.upscaleView.afterUpscaled), "the upscaled result", 90_000);
    await chooseExportSize(driver, "2K (2048×1365)");
    const file = await exportThrough(driver, main, en.common.exportPng, path.join(work, "wide-2k.png"));
    assert.deepEqual(probeImage(file), { width: 2048, height: 1365, pixFmt: "rgb24" });
  });
});
