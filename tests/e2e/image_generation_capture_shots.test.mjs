// Screenshots of the destination picker with a region capture of the window's sidebar, in
// English dark and in Persian (right to left), in the real program; they land in the build
// folder's e2e-screenshots (English light is taken by image_generation_capture).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { captureRegion, hotkeyRegistered, regionInMainWindow } from "./capture-steps.mjs";
import { foldersWith, launch, screenshot, until, waitForPage } from "./harness.mjs";

const pickerImage = (driver) =>
  driver.executeScript(`
    const image = document.querySelector('[data-slot="capture-destination-picker"][data-state="open"] img');
    return image && image.complete && image.naturalWidth > 0 ? { width: image.naturalWidth, height: image.naturalHeight } : null;`);

describe("the destination picker's looks", () => {
  for (const look of [
    { name: "en-dark", settings: { language: "en", theme: "dark" }, dir: "ltr" },
    { name: "fa", settings: { language: "fa", theme: "light" }, dir: "rtl" },
  ]) {
    it(`shows the capture and the destinations (${look.name})`, async () => {
      const program = await launch({ folders: foldersWith(look.settings) });
      const { driver } = program;
      try {
        await waitForPage(driver);
        await hotkeyRegistered(driver);
        const region = await regionInMainWindow(driver, { x: 10, y: 30, width: 240, height: 160 });
        const shown = await captureRegion(driver, region, () => pickerImage(driver));
        assert.deepEqual(shown, { width: 240, height: 160 });
        assert.equal(await driver.executeScript("return document.documentElement.dir"), look.dir);
        const buttons = await until(
          () => driver.executeScript("return document.querySelectorAll('[data-slot=\"capture-destination-picker\"] [data-destination]').length"),
          "the destinations",
        );
        assert.equal(buttons, 10);
        await screenshot(driver, `capture-destination-picker-${look.name}`);
      } finally {
        await program.quit();
        await program.exitCode();
      }
    });
  }
});
