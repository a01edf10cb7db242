// Persian, read right to left, in the real window: time runs left to right on the gallery
// player's seek bar, its trim track and its frame-step buttons alike; the metadata values
// stand under their labels with Latin values (a file name, "64 × 48") isolated and in order;
// and the account's balance bar and its per-model bars all fill from the left. Screenshots of
// the gallery with a clip and of the account land in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { keyring } from "./generation-job-steps.mjs";
import { launch, privateFolders, screenshot, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";
import { fillGallery, locale, makeMedia, openGallery, seekTo, selectTile, tileNames } from "./gallery-steps.mjs";
import { makePng } from "./png.mjs";
import { clickElement } from "./settings-page.mjs";

const fa = locale("fa");
const near = (a, b, what, slack = 2) => assert.ok(Math.abs(a - b) <= slack, `${what}: ${a} against ${b}`);

describe("the gallery in Persian", () => {
  it("runs the seek bar, the trim track and the frame steps left to right, and isolates Latin metadata", async () => {
    const folders = privateFolders();
    const gallery = path.join(folders.root, "gallery");
    mkdirSync(gallery);
    writeSettings(folders, { language: "fa", theme: "light", galleryFolder: gallery, galleryThumbnailSize: "small" });
    const program = await launch({ folders });
    try {
      const { driver } = program;
      await waitForPage(driver);
      const names = await fillGallery(driver, gallery, makeMedia(path.join(folders.root, "media")));
      writeFileSync(path.join(gallery, "small-result.png"), makePng(64, 48, (x, y) => [x * 4, y * 5, 128]));
      await openGallery(driver, fa.appSidebar.gallery);
      await until(async () => (await tileNames(driver)).includes("small-result.png"), "the small image's tile");

      // The clip: the seek bar's thumb, the trim bar's playhead and the frame-step buttons.
      await selectTile(driver, names.video);
      await until(() => driver.executeScript("return document.querySelectorAll('[data-keyframe]').length >= 10"), "the keyframe ticks");
      const timeline = async () =>
        driver.executeScript(
          `const preview = document.querySelector('[data-slot=gallery-preview]');
           const track = preview.querySelector('[data-slot=slider-track]').getBoundingClientRect();
           const thumb = preview.querySelector('[data-slot=slider-thumb]').getBoundingClientRect();
           const trim = preview.querySelector('[data-slot=trim-timeline]').getBoundingClientRect();
           const head = preview.querySelector('[data-timeline-playhead]').getBoundingClientRect();
           return { seek: (thumb.left + thumb.width / 2 - track.left) / track.width, trim: (head.left - trim.left) / trim.width };`,
        );
      await seekTo(driver, 2);
      const early = await timeline();
      await seekTo(driver, 8);
      const late = await timeline();
      // Radix keeps the thumb inside the track, so its centre is a few pixels off the exact share.
      near(early.trim, 0.2, "the trim playhead at 2 s of 10", 0.01);
      near(late.trim, 0.8, "the trim playhead at 8 s of 10", 0.01);
      near(early.seek, 0.2, "the seek thumb at 2 s of 10", 0.03);
      near(late.seek, 0.8, "the seek thumb at 8 s of 10", 0.03);
      const steps = await driver.executeScript(
        `const at = (label) => document.querySelector('[data-slot=gallery-preview] button[aria-label="' + label + '"]').getBoundingClientRect().left;
         return { previous: at(arguments[0]), next: at(arguments[1]) };`,
        fa.videoViewport.previousFrame,
        fa.videoViewport.nextFrame,
      );
      assert.ok(steps.previous < steps.next, "the previous-frame button stands left of the next-frame button");
      await screenshot(driver, "gallery-clip-fa");

      // The metadata of a Latin-named 64 × 48 image.
      await selectTile(driver, "small-result.png");
      const rows = await until(
        () =>
          driver.executeScript(
            `const rows = [...document.querySelectorAll('[data-metadata-row]')];
             const size = rows.find((r) => r.dataset.metadataRow === arguments[0]);
             if (!size || !size.querySelector('dd').textContent.includes('48')) return null;
             return rows.map((r) => {
               const value = r.querySelector('dd bdi') ?? r.querySelector('dd');
               return { label: r.dataset.metadataRow, dt: r.querySelector('dt').getBoundingClientRect().right, value: value.getBoundingClientRect().right };
             });`,
            fa.galleryView.dimensions,
          ),
        "the image's metadata",
      );
      for (const row of rows) near(row.value, row.dt, `the value of ${row.label} ends where its label ends`);
      // "64 × 48" reads in order: the 64 stands left of the 48.
      const order = await driver.executeScript(
        `const row = [...document.querySelectorAll('[data-metadata-row]')].find((r) => r.dataset.metadataRow === arguments[0]);
         const text = (row.querySelector('dd bdi') ?? row.querySelector('dd')).firstChild;
         const at = (part) => { const range = document.createRange(); const i = text.textContent.indexOf(part); range.setStart(text, i); range.setEnd(text, i + part.length); return range.getBoundingClientRect().left; };
         return { text: row.querySelector('dd').textContent, width: at('64'), height: at('48') };`,
        fa.galleryView.dimensions,
      );
      assert.equal(order.text, "64 × 48");
      assert.ok(order.width < order.height, `64 at ${order.width} stands left of 48 at ${order.height}`);

    } finally {
      await program.quit();
    }
  });
});

describe("the account in Persian", () => {
  const KEY = "kv_EndToEndDirectionAccountKey_00000000000001";
  const today = new Date().toISOString();
  let standIn;
  before(async () => {
    standIn = await startApiStandIn({
      accounts: [
        {
          id: "main",
          key: KEY,
          credits_remaining: 30,
          credits_total: 100,
          usage: [
            { model_id: "image-pro", modality: "image", operation: "generate", credits_charged_milli: 6000, status: "succeeded", created_at: today },
            { model_id: "video-fast", modality: "video", operation: "generate", credits_charged_milli: 2000, status: "succeeded", created_at: today },
          ],
        },
      ],
    });
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
  });

  it("fills the balance bar and the per-model bars from the left", async () => {
    const folders = privateFolders();
    writeSettings(folders, { language: "fa", theme: "light" });
    keyring.clear();
    keyring.store(KEY);
    const program = await launch({ folders, env: standIn.env });
    try {
      const { driver } = program;
      await waitForPage(driver);
      await clickElement(await driver.executeScript("return document.querySelector('[data-account-status]').closest('button')"));
      // Each bar's filled part: where its indicator shows inside its track.
      const bars = await until(
        () =>
          driver.executeScript(
            `const bars = [...document.querySelectorAll('[data-credits-card] [data-slot=progress], [data-usage-model] [data-slot=progress]')];
             if (bars.length < 3) return null;
             if (document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)) return null;
             return bars.map((bar) => {
               const track = bar.getBoundingClientRect();
               const fill = bar.querySelector('[data-slot=progress-indicator]').getBoundingClientRect();
               return { track: [track.left, track.right], fill: [Math.max(fill.left, track.left), Math.min(fill.right, track.right)] };
             });`,
          ),
        "the balance bar and two model bars",
      );
      // 30 of 100 left; the models took 6 and 2 of 8 credits.
      const shares = [0.3, 0.75, 0.25];
      bars.forEach(({ track, fill }, index) => {
        near(fill[0], track[0], `bar ${index} starts at its track's left end`);
        near(fill[1] - fill[0], shares[index] * (track[1] - track[0]), `bar ${index} is ${shares[index] * 100} % full`);
      });
      await screenshot(driver, "account-fa");
    } finally {
      await program.quit();
    }
  });
});
