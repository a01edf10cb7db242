// The object mask view with the stand-in detector's three boxes and two of them selected, in
// dark and in Persian; the screenshots land next to the binary.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import { chooseSource, describeInDarkAndPersian, openTool } from "./tool-views.mjs";

const scene = (x, y) => [(x * 3) % 256, (y * 7) % 256, 120];

describeInDarkAndPersian("the object mask view", "object-mask-view", {
  async show(driver, texts, folders) {
    const file = path.join(folders.root, "scene.png");
    writeFileSync(file, makePng(640, 640, scene));
    await openTool(driver, texts.tools["object-mask-generator"].label);
    await chooseSource(driver, file, [texts.common.openAnImage]);
    const boxes = await until(async () => {
      const found = await driver.findElements({ css: '[data-slot="detection-box"]' });
      return found.length === 3 && found;
    }, "the detection boxes", 60_000);
    await boxes[0].click();
    await boxes[1].click();
    await until(
      () => driver.executeScript(`return document.querySelectorAll('[data-slot="detection-box"][aria-pressed="true"]').length === 2`),
      "the selection",
    );
  },
});
