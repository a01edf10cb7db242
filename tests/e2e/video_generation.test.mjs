// A video generated in the real program against the stand-in API server from a prompt alone:
// the fields sent and their order, the clip saved into the gallery with its record, played and
// sought from the saved file; the sidebar's video dot while the view is left and cleared on
// coming back.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, startApiStandIn, until } from "./harness.mjs";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import { KEY, galleryVideos, makeClip, startProgram, submissions, texts } from "./video-upscale-steps.mjs";

const MODEL = "gemini-omni-1.1-flash";

// The stand-in's control API: replaces a running job's statuses.
async function releaseJob(standIn, jobId) {
  const answer = await fetch(`${standIn.server.control}/jobs/${jobId}`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ statuses: ["done"] }),
  });
  assert.ok(answer.ok, `releasing ${jobId}: ${answer.status}`);
}

const videoDot = (driver, label) => driver.executeScript(`return !!document.querySelector('[role="img"][aria-label="' + arguments[0] + '"]')`, label);

describe("video generation from a prompt", () => {
  let clips;
  let standIn;
  let program;
  let gallery;
  let t;

  before(async () => {
    t = texts("en");
    clips = mkdtempSync(path.join(tmpdir(), "korvane-video-generation-"));
    const result = makeClip(path.join(clips, "provider-result.mp4"), { seconds: 3 });
    standIn = await startApiStandIn({
      accounts: [{ id: "main", key: KEY, credits_remaining: 500, credits_total: 1000 }],
      pricing: defaultPricing(),
      // Held "pending" until the case lets it finish.
      jobs: [{ model: MODEL, statuses: ["pending"], result: { type: "video/mp4", file: result } }],
    });
    ({ program, gallery } = await startProgram(standIn, { language: "en", theme: "light" }));
  });

  after(async () => {
    await program?.quit();
    await standIn?.server.close();
    if (clips) rmSync(clips, { recursive: true, force: true });
  });

  it("sends the trimmed prompt with the form's fields, saves, plays and seeks the clip", async () => {
    const { driver } = program;
    await clickText(driver, t.common.appSidebar.video, '[data-sidebar="menu-button"]');
    const box = await until(() => driver.executeScript("return document.querySelector('[data-view=\"video-generate\"] [data-video-prompt]')"), "the prompt box");
    await box.sendKeys("   a marble rolling down a wooden track   ");
    await until(
      () => driver.executeScript("return document.querySelector('[data-video-generate-button]')?.disabled === false"),
      "the generate button to be on",
    );
    await clickCss(driver, "[data-video-generate-button]");

    const sent = await until(() => submissions(standIn)[0], "the job's submission");
    const names = sent.multipart.map((part) => part.name);
    assert.deepEqual(names.slice(0, 5), ["prompt", "model", "aspect_ratio", "duration_seconds", "resolution"]);
    const field = (name) => sent.multipart.find((part) => part.name === name)?.value;
    assert.equal(field("prompt"), "a marble rolling down a wooden track");
    assert.equal(field("model"), MODEL);
    assert.equal(field("aspect_ratio"), "16:9");
    assert.equal(field("duration_seconds"), "5");
    assert.equal(field("resolution"), "360p");

    // Leaving the view while the job runs: the dot appears once the clip is in.
    await clickText(driver, t.common.appSidebar.gallery, '[data-sidebar="menu-button"]');
    await releaseJob(standIn, sent.headers["x-job-id"]);
    const saved = await until(() => galleryVideos(gallery)[0], "the clip in the gallery", 90_000);
    await until(() => videoDot(driver, t.common.appSidebar.videoReady), "the sidebar's video dot");

    const record = JSON.parse((await invokeInPage(driver, "read_video_metadata", { path: path.join(gallery, saved) })).ok);
    assert.equal(record.modality, "video");
    assert.equal(record.model, MODEL);
    assert.deepEqual(Object.keys(record.parameters), ["aspectRatio", "durationSeconds"]);
    assert.deepEqual(record.parameters, { aspectRatio: "16:9", durationSeconds: 5 });
    assert.ok("generationId" in record);

    await clickText(driver, t.common.appSidebar.video, '[data-sidebar="menu-button"]');
    await until(async () => !(await videoDot(driver, t.common.appSidebar.videoReady)), "the dot to clear");
    const src = await until(
      () => driver.executeScript("const v = document.querySelector('[data-view=\"video-generate\"] video'); return v && v.readyState >= 2 ? v.currentSrc : null"),
      "the clip in the player",
    );
    assert.ok(!src.startsWith("blob:"), src);
    await driver.executeScript(
      "const v = document.querySelector('[data-view=\"video-generate\"] video'); window.__seeked = false; v.addEventListener('seeked', () => (window.__seeked = true), { once: true }); v.currentTime = 2;",
    );
    await until(() => driver.executeScript("return window.__seeked === true"), "the player to seek");
  });
});
