// The depth map view in the real program with the stand-in models (which answer the red plane):
// the working size in the log for each tier, and the export byte for byte as the native side
// answers it, 16-bit grey at the source's size, brighter toward red for Fast and the reverse
// for Quality. Screenshots in light, dark and Persian.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, screenshot, until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import {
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
const WIDTH = 120;
const HEIGHT = 80;
// Red rising from left to right.
const ramp = (x) => [Math.round((x / (WIDTH - 1)) * 255), 100, 100];

// The depth map is shown and drawn.
const afterShown = (driver, texts = en) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-slot="image-compare"] img')].some((i) => i.alt === arguments[0] && i.complete && i.naturalWidth > 0)`,
    texts.depthMapGeneratorView.afterResult,
  );

describe("the depth map view", () => {
  let program;
  let driver;
  let work;
  let main;
  let sourceBase64;

  before(async () => {
    const png = makePng(WIDTH, HEIGHT, ramp);
    sourceBase64 = png.toString("base64");
    ({ program, driver, main, work } = await launchWithTool(en.tools["depth-map-generator"].label, {
      settings: { visibleTools: { "depth-map-generator": true } },
      files: { "ramp.png": png },
    }));
    await chooseSource(driver, path.join(work, "ramp.png"), ZONES);
  });
  after(async () => program?.quit());

  for (const [tier, label, side, args] of [
    ["fast", en.common.fast, 854, { tier: "fast", inputSize: 854 }],
    ["quality", en.common.quality, 1008, { tier: "quality" }],
  ]) {
    it(`works at ${side} with ${label} and exports exactly the native answer`, async () => {
      await clickButton(driver, label, "td");
      await clickButton(driver, en.depthMapGeneratorView.generateDepthMap);
      await until(() => afterShown(driver), "the depth map", 60_000);
      assert.match(program.log(), new RegExp(`depth estimation: inference at ${side} `));
      if (tier === "fast") await screenshot(driver, "depth-map-view-light");

      const file = await exportThrough(driver, main, en.common.exportPng, path.join(work, `depth-${tier}.png`));
      assert.deepEqual(probeImage(file), { width: WIDTH, height: HEIGHT, pixFmt: "gray16be" });
      const answer = await invokeInPage(driver, "estimate_depth", { imageBase64: sourceBase64, ...args, useGpu: null });
      assert.ok(readFileSync(file).equals(Buffer.from(answer.ok, "base64")), "the export differs from the native answer");

      const grey = rawPixels(file, "gray16be");
      const at = (x, y) => grey.readUInt16BE((y * WIDTH + x) * 2);
      const row = HEIGHT / 2;
      if (tier === "fast") assert.ok(at(5, row) < at(60, row) && at(60, row) < at(114, row), `${at(5, row)} ${at(60, row)} ${at(114, row)}`);
      else assert.ok(at(5, row) > at(60, row) && at(60, row) > at(114, row), `${at(5, row)} ${at(60, row)} ${at(114, row)}`);
    });
  }
});

describeInDarkAndPersian("the depth map view", "depth-map-view", {
  settings: { visibleTools: { "depth-map-generator": true } },
  async show(driver, texts, folders) {
    const file = path.join(folders.root, "ramp.png");
    writeFileSync(file, makePng(WIDTH, HEIGHT, ramp));
    await openTool(driver, texts.tools["depth-map-generator"].label);
    await chooseSource(driver, file, [texts.common.openAnImage]);
    await clickButton(driver, texts.depthMapGeneratorView.generateDepthMap);
    await until(() => afterShown(driver, texts), "the depth map", 60_000);
  },
});
