// The upscale view with an upscaled result in dark and in Persian (the side panel on the left,
// the images still left to right); the screenshots land next to the binary.
import path from "node:path";
import { writeFileSync } from "node:fs";
import { until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import { chooseSource, clickButton, describeInDarkAndPersian, openTool } from "./tool-views.mjs";

const colour = (x, y) => [(x * 4) % 256, (y * 5) % 256, (x * y) % 256];

describeInDarkAndPersian("the upscale view", "upscale-view", {
  async show(driver, texts, folders) {
    const file = path.join(folders.root, "small.png");
    writeFileSync(file, makePng(64, 48, colour));
    await openTool(driver, texts.tools.upscale.label);
    await chooseSource(driver, file, [texts.common.openAnImage]);
    await clickButton(driver, texts.tools.upscale.label, '[data-slot="local-tool-panel"] button');
    await until(
      () =>
        driver.executeScript(
          `return [...document.querySelectorAll('[data-slot="image-compare"] img')].some((i) => i.alt === arguments[0] && i.complete && i.naturalWidth > 0)`,
          texts.upscaleView.afterUpscaled,
        ),
      "the upscaled result",
      60_000,
    );
  },
});
