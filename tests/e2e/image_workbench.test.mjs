// The markup workbench in the real program: an arrow drawn with the pointer turns with the
// pixels and is exported through the save dialog; a crop sent without markups becomes the
// generate view's base image; a reference lands in a closed category with the section opened;
// a first frame reaches the video view; a renumbered marker sets the next number.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { isolated, until } from "./harness.mjs";
import {
  canvasPixel,
  canvasState,
  chooseTool,
  clickAt,
  dragThrough,
  imagePixel,
  launchWorkbench,
  near,
  openImage,
  openWorkbench,
  untilShown,
} from "./image_workbench_steps.mjs";
import { makePng } from "./png.mjs";
import { clickButton, exportThrough, probeImage, rawPixels } from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const texts = en.imageWorkbench;
const SOURCE_COLOUR = [40, 90, 160];
const RED = [255, 92, 92];
const GREEN = [1, 210, 142];

const clickLabelled = (driver, label) => driver.findElement({ css: `button[aria-label="${label}"]` }).click();

describe("the markup workbench", () => {
  let program;
  let driver;
  let work;
  let main;
  let source;

  before(async () => {
    ({ program, driver, main, work } = await launchWorkbench(en.tools["image-workbench"].label, {
      files: { "source.png": makePng(240, 160, () => SOURCE_COLOUR) },
      settings: { referencesOpen: false },
    }));
    source = path.join(work, "source.png");
  });
  after(async () => program?.quit());

  const reopen = async () => {
    await openWorkbench(driver, en.tools["image-workbench"].label);
    await openImage(driver, source, texts.open);
  };

  it("draws an arrow, turns it right and exports it turned with the pixels", async () => {
    await openImage(driver, source, texts.open);
    await chooseTool(driver, "arrow");
    await clickLabelled(driver, texts.color.replace("{{color}}", isolated("#ff5c5c")));
    await dragThrough(driver, [
      [40, 80],
      [120, 80],
      [200, 80],
    ]);
    await untilShown(driver, 1, "the arrow pushed");
    assert.ok(near(await canvasPixel(driver, 120, 80), RED), "the arrow on the canvas");
    await clickLabelled(driver, texts.rotateRight);
    const turned = await untilShown(driver, 2, "the turn pushed");
    assert.deepEqual([turned.width, turned.height], [160, 240]);

    const file = await exportThrough(driver, main, texts.export, path.join(work, "turned.png"));
    const { width, height } = probeImage(file);
    assert.deepEqual([width, height], [160, 240]);
    const pixels = rawPixels(file, "rgb24");
    const at = (x, y) => [...pixels.subarray((y * 160 + x) * 3, (y * 160 + x) * 3 + 3)];
    // Clockwise, (x, y) of 240 × 160 goes to (160 − y, x): the arrow runs down column 80.
    for (const y of [60, 120, 180]) assert.ok(near(at(80, y), RED), `the arrow at (80, ${y}): ${at(80, y)}`);
    assert.ok(near(at(120, 80), SOURCE_COLOUR), `no arrow where it was drawn: ${at(120, 80)}`);
  });

  it("sends a crop without markups as the base image, and with markups as a reference", async () => {
    await chooseTool(driver, "crop");
    await dragThrough(driver, [
      [20, 20],
      [70, 100],
      [120, 180],
    ]);
    await clickButton(driver, texts.applyCrop);
    const cropped = await untilShown(driver, 3, "the crop pushed");
    assert.deepEqual([cropped.width, cropped.height], [100, 160]);
    // In the crop the arrow runs down column 60.
    assert.ok(near(await canvasPixel(driver, 60, 80), RED), "the arrow in the crop");

    await clickButton(driver, texts.sendTo);
    await clickButton(driver, texts.cleanImage, '[data-slot="workbench-send-dialog"] button');
    await clickButton(driver, texts.asBaseImage);
    const base = await until(() => imagePixel(driver, '[data-slot="image-viewer"] img', 60, 80), "the base image in the generate view");
    assert.deepEqual([base.width, base.height], [100, 160]);
    assert.ok(near(base.pixel, SOURCE_COLOUR, 24), `no arrow in the base image: ${base.pixel}`);

    await reopen();
    await clickButton(driver, texts.sendTo);
    await clickButton(driver, en.referenceCategories.structure.label, '[data-slot="workbench-send-dialog"] button');
    const card = '[data-slot="reference-category-card"][data-category="structure"]';
    await until(
      () => driver.executeScript(`return document.querySelector('[data-slot="references-section"]')?.dataset.state === "open"`),
      "the references section opened",
    );
    const structureSwitch = await driver.findElement({ css: `${card} [role="switch"]` });
    assert.equal(await structureSwitch.getAttribute("aria-checked"), "false");
    await structureSwitch.click();
    const reference = await until(() => imagePixel(driver, `${card} img`, 10, 10), "the reference in the Structure category");
    assert.ok(near(reference.pixel, SOURCE_COLOUR, 24));
  });

  it("sends the image as the first frame of a video", async () => {
    await reopen();
    await clickButton(driver, texts.sendTo);
    await clickButton(driver, texts.asFirstFrame);
    const frame = await until(() => imagePixel(driver, '[data-slot="video-frames"] img', 10, 10), "the first frame in the video view");
    assert.deepEqual([frame.width, frame.height], [240, 160]);
    assert.ok(near(frame.pixel, SOURCE_COLOUR, 24));
  });

  it("numbers the next marker after the highest, also after a marker was renumbered", async () => {
    await reopen();
    await chooseTool(driver, "step");
    await clickAt(driver, 40, 40);
    await untilShown(driver, 1, "the first marker");
    await clickAt(driver, 120, 40);
    await untilShown(driver, 2, "the second marker");
    const field = await driver.findElement({ css: '[data-slot="marker-number"]' });
    assert.equal(await field.getAttribute("value"), "2");
    await field.click();
    await field.sendKeys(Key.END, Key.BACK_SPACE, "5");
    await until(async () => (await field.getAttribute("value")) === "5", "the number typed");
    const before = (await canvasState(driver)).count;
    await field.sendKeys(Key.ENTER);
    // The renumbered marker keeps its place in the list: one more render of two operations.
    await until(async () => {
      const state = await canvasState(driver);
      return state.count > before && state.operations === 2;
    }, "the renumbering rendered");
    await clickAt(driver, 200, 110);
    await untilShown(driver, 3, "the third marker");
    assert.equal(await field.getAttribute("value"), "6");
    assert.ok(near(await canvasPixel(driver, 200 - 30, 110), GREEN), "the new marker's disc");
    assert.deepEqual((await canvasState(driver)).width, 240);
  });
});
