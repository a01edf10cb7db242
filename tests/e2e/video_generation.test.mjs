// A video generated in the real program against the stand-in API server from a prompt alone:
// the fields sent and their order, the clip saved into the gallery with its record (the prompt
// as the job got it), played and sought from the saved file; the sidebar's video dot while the
// view is left and cleared on coming back; "Edit this video" opening the clip in the edit view.
import assert from "node:assert/strict";
import path from "node:path";
import { it } from "node:test";
import { until } from "./harness.mjs";
import {
  MODEL,
  clickText,
  fieldValue,
  galleryVideos,
  jobIdOf,
  nthSubmission,
  openVideoView,
  pressGenerate,
  releaseJob,
  seekPlayer,
  shownClip,
  texts,
  typePrompt,
  videoDot,
  videoRecord,
  withHeldJobs,
} from "./video-generation-steps.mjs";

it("sends the trimmed prompt with the form's fields, saves, plays and seeks the clip", () =>
  withHeldJobs({ language: "en", theme: "light" }, async ({ driver, standIn, gallery }) => {
    const t = texts("en");
    await openVideoView(driver, t);
    await typePrompt(driver, "   a marble rolling down a wooden track   ");
    await pressGenerate(driver);

    const sent = await nthSubmission(standIn, 1);
    const names = sent.multipart.map((part) => part.name);
    assert.deepEqual(names.slice(0, 5), ["prompt", "model", "aspect_ratio", "duration_seconds", "resolution"]);
    assert.equal(fieldValue(sent, "prompt"), "a marble rolling down a wooden track");
    assert.equal(fieldValue(sent, "model"), MODEL);
    assert.equal(fieldValue(sent, "aspect_ratio"), "16:9");
    assert.equal(fieldValue(sent, "duration_seconds"), "5");
    assert.equal(fieldValue(sent, "resolution"), "360p");

    // Leaving the view while the job runs: the dot appears once the clip is in.
    await clickText(driver, t.common.appSidebar.gallery, '[data-sidebar="menu-button"]');
    await releaseJob(standIn, jobIdOf(sent));
    const saved = await until(() => galleryVideos(gallery)[0], "the clip in the gallery", 90_000);
    await until(() => videoDot(driver, t.common.appSidebar.videoReady), "the sidebar's video dot");
    assert.deepEqual(galleryVideos(gallery), [saved]);

    // The record read back from the saved MP4 holds the prompt the job was given.
    const record = await videoRecord(driver, path.join(gallery, saved));
    assert.equal(record.prompt, fieldValue(sent, "prompt"));
    assert.equal(record.modality, "video");
    assert.equal(record.model, MODEL);
    assert.deepEqual(Object.keys(record.parameters), ["aspectRatio", "durationSeconds"]);
    assert.deepEqual(record.parameters, { aspectRatio: "16:9", durationSeconds: 5 });
    assert.equal(record.generationId, `interaction-${jobIdOf(sent).slice(0, 8)}`);

    await clickText(driver, t.common.appSidebar.video, '[data-sidebar="menu-button"]');
    await until(async () => !(await videoDot(driver, t.common.appSidebar.videoReady)), "the dot to clear");
    const src = await shownClip(driver);
    assert.ok(!src.startsWith("blob:"), src);
    await seekPlayer(driver, 2);

    // "Edit this video": the clip's own bytes become the edit view's source, probed as the
    // 3-second clip it is.
    await driver.findElement({ css: "[data-edit-this-video]" }).click();
    const card = '[data-view="video-edit"] [data-slot="edit-file-card"]';
    const source = await until(
      () => driver.executeScript("return document.querySelector(arguments[0])?.querySelector('[title]')?.title ?? null", card),
      "the clip as the edit view's source",
      60_000,
    );
    assert.match(source, /^korvane-edit-[0-9a-f-]{36}\.mp4$/);
    const facts = await until(
      () => driver.executeScript("const f = document.querySelector(arguments[0] + ' [data-fact=file]')?.textContent ?? ''; return f.includes('s ·') ? f : null", card),
      "the source probed",
      60_000,
    );
    assert.match(facts, / · 3\.0s · /);
  }));
