// The upscale view in the real program with the stand-in models in the default models folder:
// the expected output, a run with its tile counter, a run with its notice, the export at full size read back with
// ffmpeg, a result dropped on leaving the view and an undecodable file. A screenshot in light
// lands next to the binary. Each of these files runs a program of its own:
// upscale_export_sizes.test.mjs exports at 2K, upscale_cleanup_passes.test.mjs runs Restore and
// Sharpen alone, upscale_view_shots.test.mjs takes the dark and Persian screenshots, and
// upscale_model_download.test.mjs covers the gate of a missing model.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import {
  chooseSource,
  clickButton,
  exportThrough,
  launchWithTool,
  openTool,
  probeImage,
  rawPixels,
  recordedTexts,
  recordTexts,
} from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const ZONES = [en.common.openAnImage, en.common.changeImage];
const colour = (x, y) => [(x * 4) % 256, (y * 5) % 256, (x * y) % 256];

const state = (driver) =>
  driver.executeScript(`
    const q = (s) => document.querySelector(s);
    const button = [...document.querySelectorAll('[data-slot="local-tool-panel"] button')].find((b) => ["Upscale", "Clean up", "Upscaling…", "Cleaning up…"].includes(b.textContent.trim()));
    return {
      expected: q('[data-slot="upscale-expected-output"]')?.textContent ?? null,
      images: [...document.querySelectorAll('[data-slot="image-compare"] img')].map((i) => i.alt),
      alert: q('[data-slot="tool-failure"]')?.textContent ?? null,
      run: button ? { text: button.textContent.trim(), disabled: button.disabled } : null,
    };`);

describe("the upscale view", () => {
  let program;
  let driver;
  let work;
  let main;

  before(async () => {
    ({ program, driver, main, work } = await launchWithTool(en.tools.upscale.label, {
      files: { "small.png": makePng(64, 48, colour), "wide.png": makePng(700, 40, colour), "broken.png": randomBytes(4096) },
    }));
  });
  after(async () => program?.quit());

  const exportTo = (name) => exportThrough(driver, main, en.common.exportPng, path.join(work, name));

  // Opens `file`, waits for its `expected` output line, upscales it and gives every text the
  // veil showed during the run.
  const upscaleRecordingVeil = async (file, expected) => {
    await chooseSource(driver, path.join(work, file), ZONES);
    await until(async () => (await state(driver)).expected === expected, "the expected output");
    await recordTexts(driver, '[data-slot="tool-veil"]');
    await clickButton(driver, "Upscale");
    await until(async () => (await state(driver)).images.includes("After — Upscaled"), "the upscaled result");
    return recordedTexts(driver);
  };

  // An image of several tiles, so that a count shows before the last tile: for a single tile
  // the count and the result can reach the page together.
  it("counts the tiles while a run goes on", async () => {
    const veil = await upscaleRecordingVeil("wide.png", "Expected output: 2800×160");
    assert.ok(veil.some((text) => /\d+ \/ \d+$/.test(text)), `no tile counter in ${JSON.stringify(veil)}`);
  });

  it("shows the expected output and the notice while it runs and exports the 4× result", async () => {
    const veil = await upscaleRecordingVeil("small.png", "Expected output: 256×192");
    assert.ok(veil.some((text) => text.startsWith(en.upscaleView.upscalingNotice)), JSON.stringify(veil));
    await screenshot(driver, "upscale-view-light");

    const file = await exportTo("full.png");
    assert.deepEqual(probeImage(file), { width: 256, height: 192, pixFmt: "rgb24" });
    const pixels = rawPixels(file, "rgb24");
    for (const [x, y] of [[0, 0], [5, 9], [255, 191], [130, 77]]) {
      const at = (y * 256 + x) * 3;
      assert.deepEqual([...pixels.subarray(at, at + 3)], colour(Math.floor(x / 4), Math.floor(y / 4)), `pixel ${x},${y}`);
    }
  });

  it("drops the result on leaving the view and keeps the source", async () => {
    await clickButton(driver, "Upscale");
    await until(async () => (await state(driver)).images.includes("After — Upscaled"), "a result");
    await openTool(driver, en.tools.compare.label, '[data-slot="comparison-view"]');
    await openTool(driver, en.tools.upscale.label);
    const s = await until(async () => {
      const now = await state(driver);
      return now.images.length > 0 && now;
    }, "the source again");
    assert.deepEqual(s.images, [en.common.beforeOriginal]);
  });

  it("shows the failure over the frame for an undecodable file, then runs the next image", async () => {
    await chooseSource(driver, path.join(work, "broken.png"), ZONES);
    await clickButton(driver, "Upscale");
    await until(async () => (await state(driver)).alert === en.upscaleView.upscaleFailed, "the failure");
    assert.match(program.log(), /client: cloud upscale failed \(model=local\): processing_failed/);
    await chooseSource(driver, path.join(work, "small.png"), ZONES);
    await clickButton(driver, "Upscale");
    await until(async () => (await state(driver)).images.includes("After — Upscaled"), "the upscaled result");
  });
});
