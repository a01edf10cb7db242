// The gallery in dark and in Persian: the grid with its items, a clip with a marked segment
// and the trim bar's timeline, which runs left to right in every language.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import { clickCss, fillGallery, locale, makeMedia, openGallery, seekTo, selectTile, tileNames } from "./gallery-steps.mjs";

// The gallery with its items and the trim bar, in a program of its own for each look.
describe("the gallery's looks", () => {
  for (const [name, looks] of [
    ["dark", { language: "en", theme: "dark" }],
    ["fa", { language: "fa", theme: "light" }],
  ]) {
    it(`shows the grid, a clip and its timeline (${name})`, async () => {
      const folders = privateFolders();
      const gallery = path.join(folders.root, "gallery");
      const media = makeMedia(path.join(folders.root, "media"));
      mkdirSync(gallery);
      writeSettings(folders, { ...looks, galleryFolder: gallery, galleryThumbnailSize: "small" });
      const program = await launch({ folders });
      try {
        const { driver } = program;
        await waitForPage(driver);
        const names = await fillGallery(driver, gallery, media);
        await openGallery(driver, locale(looks.language).appSidebar.gallery);
        await until(async () => (await tileNames(driver)).includes(names.video), "the video tile");
        await selectTile(driver, names.video);
        await until(() => driver.executeScript("return document.querySelectorAll('[data-keyframe]').length >= 10"), "the keyframe ticks");
        await seekTo(driver, 3);
        await clickCss(driver, "[data-trim-action=mark-in]");
        await seekTo(driver, 7);
        await clickCss(driver, "[data-trim-action=mark-out]");
        await clickCss(driver, "[data-trim-action=add]");
        assert.equal(await driver.executeScript("return getComputedStyle(document.querySelector('[data-slot=trim-timeline]')).direction"), "ltr");
        const ticks = await driver.executeScript("return [...document.querySelectorAll('[data-keyframe]')].map((t) => t.getBoundingClientRect().left)");
        assert.deepEqual(ticks, [...ticks].sort((a, b) => a - b));
        await until(() => driver.executeScript("return document.querySelector('[data-gallery-tile=\"huge.png\"]')?.dataset.tileState === 'failed'"), "the oversized PNG's error icon");
        await screenshot(driver, `gallery-${name}`);
      } finally {
        await program.quit();
      }
    });
  }
});
