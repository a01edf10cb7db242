// The gallery view in the real program: the default folder made in the user's Pictures
// folder, results saved through the program's own save commands, thumbnails in the cache
// folder, metadata, trimming a clip into two new files, an audio bundle played and moved to
// the trash, a file that arrives while the view is open, a 3D library model (read back from a
// full-window screenshot, since a screenshot of a WebGL canvas element comes out black), and
// screenshots in light, dark and Persian.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { MODELS } from "../fixtures/make_glb.mjs";
import { SHOWN_IN_PAGE, launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import {
  en,
  enAudio,
  JOB,
  MODEL_ENTRY,
  probeDuration,
  probeSize,
  imageRecord,
  audioRecord,
  makeMedia,
  fillGallery,
  tileNames,
  untilTiles,
  clickCss,
  clickText,
  openGallery,
  selectTile,
  metadataRows,
  seekTo,
  previewPixels,
} from "./gallery-steps.mjs";

describe("the gallery view", () => {
  let program;
  let driver;
  let folders;
  let gallery;
  let names;
  let media;

  before(async () => {
    folders = privateFolders();
    const pictures = path.join(folders.root, "Pictures");
    mkdirSync(pictures);
    writeFileSync(path.join(folders.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_PICTURES_DIR="${pictures}"\n`);
    gallery = path.join(pictures, "Korvane");
    const library = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "models-3d");
    mkdirSync(library, { recursive: true });
    writeFileSync(path.join(library, MODEL_ENTRY), MODELS.blueCube());
    media = makeMedia(path.join(folders.root, "media"));
    writeSettings(folders, { language: "en", theme: "light" });
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
  });
  after(async () => program?.quit());

  it("seeds Pictures/Korvane, lists the results with thumbnails and shows their metadata", async () => {
    await until(() => existsSync(gallery), "the seeded gallery folder");
    await openGallery(driver, en.appSidebar.gallery);
    await until(async () => (await driver.executeScript("return document.querySelector('[data-gallery-folder]')?.textContent")) === gallery, "the folder in the toolbar");

    names = await fillGallery(driver, gallery, media);
    await clickCss(driver, "[data-gallery-refresh]");
    const expected = [names.image, names.video, names.receipt, "photo.JPG", "huge.png", "blue-cube.glb"].sort();
    await untilTiles(driver, (tiles) => JSON.stringify([...tiles].sort()) === JSON.stringify(expected), "the gallery's tiles");

    // Both decodable images end on their cached thumbnails; the oversized one on its error icon.
    const cache = path.join(folders.env.XDG_CACHE_HOME, "com.korvane.desktop", "gallery-thumbnails");
    const thumbnails = await until(() => {
      const found = existsSync(cache) ? readdirSync(cache).filter((name) => /^[0-9a-f]{64}\.png$/.test(name)) : [];
      return found.length === 2 ? found : null;
    }, "two cached thumbnails");
    assert.deepEqual(thumbnails.map((name) => probeSize(path.join(cache, name)).width), [384, 384]);
    assert.deepEqual(readdirSync(cache).filter((name) => name.endsWith(".part")), []);
    await until(
      () =>
        driver.executeScript(
          `return [arguments[0], 'photo.JPG'].every((name) => {
             const tile = document.querySelector('[data-gallery-tile="' + name + '"]');
             return tile?.dataset.tileState === 'loaded' && tile.querySelector('img').src.includes('gallery-thumbnails');
           })`,
          names.image,
        ),
      "the image tiles on their thumbnails",
    );
    await until(() => driver.executeScript("return document.querySelector('[data-gallery-tile=\"huge.png\"]')?.dataset.tileState === 'failed'"), "the error icon on the oversized PNG");

    await selectTile(driver, names.image);
    const saved = await until(async () => {
      const rows = Object.fromEntries(await metadataRows(driver));
      return rows[en.galleryView.generated] && rows[en.galleryView.dimensions] !== "…" ? rows : null;
    }, "the saved image's metadata");
    assert.equal(saved[en.promptInput.label], imageRecord.prompt);
    assert.equal(saved[en.common.model], "gemini-image");
    assert.equal(saved[en.parametersPanel.title], `4:3 · 1K · ${en.galleryView.highThinking}`);
    assert.equal(saved[en.galleryView.dimensions], "640 × 480");

    await selectTile(driver, "photo.JPG");
    const photo = await until(async () => {
      const rows = await metadataRows(driver);
      return Object.fromEntries(rows)[en.galleryView.dimensions] === "6000 × 4000" ? rows : null;
    }, "the JPEG's dimensions");
    assert.deepEqual(photo.map(([label]) => label), [en.galleryView.fileName, en.galleryView.dimensions, en.common.size, en.galleryView.modified]);
    await screenshot(driver, "gallery-light");
  });

  it("plays the clip and trims two marked segments into new files", async () => {
    await selectTile(driver, names.video);
    await until(() => driver.executeScript("const v = document.querySelector('[data-slot=gallery-preview] video'); return v && v.readyState >= 2 && v.duration > 9"), "the clip loaded");
    await driver.executeScript("document.querySelector('[data-slot=gallery-preview] video').play()");
    await until(() => driver.executeScript("return document.querySelector('[data-slot=gallery-preview] video').currentTime > 0.2"), "the clip playing");
    await until(() => driver.executeScript("return document.querySelectorAll('[data-keyframe]').length >= 10"), "the keyframe ticks");

    for (const [start, end] of [[2, 4], [5, 6]]) {
      await seekTo(driver, start);
      await clickCss(driver, "[data-trim-action=mark-in]");
      await seekTo(driver, end);
      await clickCss(driver, "[data-trim-action=mark-out]");
      await clickCss(driver, "[data-trim-action=add]");
    }
    const before = new Set(readdirSync(gallery));
    await clickText(driver, en.videoTrim.exportCount_other.replace("{{count}}", "2"));
    await until(
      () => driver.executeScript(`return (${SHOWN_IN_PAGE})(document.querySelector('[data-trim-saved]')?.textContent ?? "") === arguments[0]`, en.videoTrim.savedCount_other.replace("{{count}}", "2")),
      "the saved count",
      90_000,
    );
    const clips = readdirSync(gallery).filter((name) => !before.has(name) && name.endsWith(".mp4")).sort();
    assert.equal(clips.length, 2);
    const durations = clips.map((name) => probeDuration(path.join(gallery, name))).sort((a, b) => a - b);
    assert.ok(Math.abs(durations[0] - 1) <= 1 / 30 + 0.03, `durations ${durations}`);
    assert.ok(Math.abs(durations[1] - 2) <= 1 / 30 + 0.03, `durations ${durations}`);
    await until(async () => {
      const tiles = await tileNames(driver);
      return clips.every((name) => tiles.includes(name));
    }, "the new clips in the grid");
  });

  it("plays the audio bundle and moves all of its files to the trash", async () => {
    await selectTile(driver, names.receipt);
    await until(() => driver.executeScript("return document.querySelector('[data-slot=audio-bundle-panel] h2')?.textContent === arguments[0]", audioRecord.model), "the model heading");
    assert.equal(await driver.executeScript("return document.querySelector('[data-audio-charged]').textContent"), enAudio.bundle.charged.replace("{{credits}}", "1.5"));
    await until(() => driver.executeScript("return document.querySelector('[data-slot=audio-waveform]')?.dataset.waveformReady === 'true'"), "the waveform");
    await clickCss(driver, `[data-slot=audio-player] button[aria-label="${enAudio.player.play}"]`);
    await until(() => driver.executeScript("const a = document.querySelector('[data-slot=audio-player] audio'); return a && !a.paused && a.currentTime > 0.1"), "the audio playing");

    const bundle = [`korvane-${JOB}.mp3`, `korvane-${JOB}.source.wav`, `korvane-${JOB}.audio.json`];
    assert.ok(bundle.every((name) => existsSync(path.join(gallery, name))));
    await clickText(driver, en.galleryView.moveToRecycleBin);
    await until(() => bundle.every((name) => !existsSync(path.join(gallery, name))), "the bundle gone from the folder");
    const trash = path.join(folders.env.XDG_DATA_HOME, "Trash", "files");
    assert.deepEqual(bundle.filter((name) => !existsSync(path.join(trash, name))), []);
    await until(async () => !(await tileNames(driver)).includes(names.receipt), "the audio tile gone");
  });

  it("shows a file that arrives while the view is open once the change event comes", async () => {
    writeFileSync(path.join(gallery, "dropped.png"), readFileSync(media("image.png")));
    await driver.executeScript("window.dispatchEvent(new Event('korvane:gallery-changed'))");
    await until(async () => (await tileNames(driver)).includes("dropped.png"), "the new file's tile");
  });

  it("previews a library model and opens it in the 3D view", async () => {
    await clickCss(driver, "[data-gallery-filter='3d']");
    await untilTiles(driver, (tiles) => JSON.stringify(tiles) === JSON.stringify(["blue-cube.glb"]), "only the model");
    await until(() => driver.executeScript("return document.querySelector('[data-slot=model-preview]')?.dataset.previewState === 'shown'"), "the model drawn");
    const pixels = await until(async () => {
      const found = await previewPixels(driver);
      return found && found.unlike > 0.05 ? found : null;
    }, "a model on the preview");
    assert.ok(pixels.unlike > 0.05);
    await screenshot(driver, "gallery-model");
    await clickText(driver, en.galleryView.openIn3d);
    await until(() => driver.executeScript("return !!document.querySelector('[data-testid=model-viewport]')"), "the 3D view");
  });
});
