// An edit chain in the real program against the stand-in: a 1080p 25 fps clip is checked,
// offered for conforming, cancelled and conformed into the private temporary folder, uploaded
// as 1280×720 of at most 10 s, saved with the billed length, continued without a second
// upload, and its result's frames exported in the real engine.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { before, describe, it } from "node:test";
import { invokeInPage, until } from "./harness.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import {
  PANEL,
  VIEW,
  VIEWPORT_VIDEO,
  applyAndWait,
  chooseClip,
  colourFrame,
  conformCopies,
  conformState,
  editSuite,
  formField,
  makeIndexedClip,
  probe,
  submissions,
  textOf,
  typeInstruction,
} from "./video-edit-steps.mjs";

const SUMMARY = "1920×1080 · 12.0s → 1280×720 · 10.0s";

// Records every text the conform panel shows from now on.
const watchPanel = (driver) =>
  driver.executeScript(
    `window.__panelTexts = [];
     const record = () => { const p = document.querySelector(arguments[0]); if (p) window.__panelTexts.push(p.textContent); };
     new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    PANEL,
  );
const panelTexts = (driver) => driver.executeScript("return window.__panelTexts");

// The centre pixel of a picture file, as ffmpeg decodes it.
const centre = (file) => [
  ...execFileSync("ffmpeg", ["-v", "error", "-i", file, "-vf", "format=rgb24,crop=2:2:iw/2:ih/2", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).subarray(0, 3),
];

describe("an edit chain", () => {
  const suite = editSuite();
  let fixture;
  let started;
  let driver;
  let t;
  let clip;

  before(() => {
    ({ fixture, started, driver, t } = suite);
    clip = fixture.clip("harbour 1080p.mp4", { seconds: 12, size: "1920x1080", fps: 25 });
  });

  it("checks a 1080p clip and offers to conform it; a cancel brings the same offer back and leaves no copy", async () => {
    await watchPanel(driver);
    await chooseClip(driver, clip);
    await until(async () => (await conformState(driver)) === "offered", "the conform offer", 60_000);
    assert.ok((await panelTexts(driver)).some((text) => text.includes(t.video.edit.checking)), "the check was shown");
    assert.equal(await textOf(driver, `${PANEL} [data-slot="edit-conform-summary"]`), SUMMARY);

    // The cancel is pressed in the page as soon as the first percentage the conform reports
    // shows: a round trip through the driver can take longer than the whole conform, and a
    // cancel that reaches the native side before the job has started is cleared by its start.
    await driver.executeScript(
      `const panel = arguments[0];
       const observer = new MutationObserver(() => {
         const cancel = document.querySelector(panel + ' [data-action="edit-conform-cancel"]');
         const percent = document.querySelector(panel + ' [data-slot="edit-conform-percent"]');
         if (!cancel || !percent || percent.textContent === "0%") return;
         observer.disconnect();
         window.__cancelledAt = document.querySelector(panel + ' [data-slot="edit-conform-percent"]').textContent;
         cancel.click();
       });
       observer.observe(document.body, { subtree: true, childList: true, characterData: true });
       document.querySelector(panel + ' [data-action="edit-conform-accept"]').click();`,
      PANEL,
    );
    await until(() => driver.executeScript("return window.__cancelledAt"), "the cancel at the first percentage");
    await until(async () => (await conformState(driver)) !== "running", "the conform to stop", 60_000);
    assert.equal(await conformState(driver), "offered");
    assert.equal(await textOf(driver, `${PANEL} [data-slot="edit-conform-summary"]`), SUMMARY);
    await until(() => conformCopies(started.tmp).length === 0, "no conform copy left");
  });

  it("conforms with its percentage up to 100 into the private temporary folder", async () => {
    await watchPanel(driver);
    await clickCss(driver, `${PANEL} [data-action="edit-conform-accept"]`);
    await until(async () => (await conformState(driver)) === "done", "the conform to finish", 120_000);
    const percents = (await panelTexts(driver)).map((text) => /(\d+)%/.exec(text)?.[1]).filter(Boolean).map(Number);
    assert.ok(percents.length > 0 && percents.every((p, i) => i === 0 || p >= percents[i - 1]), JSON.stringify(percents));
    const copies = conformCopies(started.tmp);
    assert.equal(copies.length, 1, JSON.stringify(copies));
    assert.match(path.relative(started.tmp, copies[0]), /^korvane-[^/]+\/conform-[^/]+\.mp4$/);
    // The last progress event may arrive just after the answer: the shown percentage gets to
    // 99 at least.
    assert.ok(percents.at(-1) >= 99, JSON.stringify(percents));
    // The panel keeps the plan's summary once the copy is ready.
    assert.equal(await textOf(driver, `${PANEL} [data-slot="edit-conform-done"]`), SUMMARY);
  });

  it("uploads the conformed 720p copy of at most 10 s, saves the result with the billed length and plays it", async () => {
    await typeInstruction(driver, "Make the sky overcast");
    const firstResult = await applyAndWait(driver, t, started.gallery);
    const sent = submissions(fixture.standIn);
    assert.equal(sent.length, 1);
    const upload = formField(sent[0], "input_video");
    assert.ok(upload?.path, JSON.stringify(sent[0].multipart));
    const uploaded = probe(upload.path);
    assert.deepEqual([uploaded.width, uploaded.height], [1280, 720]);
    assert.ok(uploaded.seconds <= 10.05, `${uploaded.seconds} s uploaded`);
    assert.equal(formField(sent[0], "prompt").value, "Make the sky overcast");
    assert.equal(formField(sent[0], "previous_interaction_id"), undefined);

    const record = JSON.parse((await invokeInPage(driver, "read_video_metadata", { path: firstResult })).ok);
    assert.equal(record.parameters.durationSeconds, 10);
    assert.equal(record.model, "gemini-omni-1.1-flash");

    // The first turn is selected, named by its instruction, and plays.
    await until(
      () => driver.executeScript(`return document.querySelector('${VIEW} [data-chain-entry="1"]')?.getAttribute("aria-pressed") === "true"`),
      "the first turn selected",
    );
    assert.equal(await textOf(driver, `${VIEW} [data-chain-entry="1"]`), "Make the sky overcast");
    assert.equal(await textOf(driver, `${VIEW} [data-chain-entry="original"]`), t.video.edit.chain.original);
    await until(() => driver.executeScript("return document.querySelector(arguments[0])?.videoWidth === 1280", VIEWPORT_VIDEO), "the result in the player");
    await clickCss(driver, `${VIEW} [data-slot="video-viewport"] button[aria-label="${t.common.videoViewport.playPause}"]`);
    await until(() => driver.executeScript("const v = document.querySelector(arguments[0]); return !!v && !v.paused && v.currentTime > 0", VIEWPORT_VIDEO), "the result to play");
  });

  it("continues the chain with the provider's conversation and no second upload", async () => {
    await typeInstruction(driver, "Add light rain");
    assert.equal(await textOf(driver, `${VIEW} [data-action="edit-apply"]`), t.video.edit.applyAgain);
    await applyAndWait(driver, t, started.gallery);
    const sent = submissions(fixture.standIn);
    assert.equal(sent.length, 2);
    assert.equal(formField(sent[1], "input_video"), undefined);
    assert.equal(formField(sent[1], "previous_interaction_id").value, `interaction-${sent[0].headers["x-job-id"].slice(0, 8)}`);
    await until(() => driver.executeScript(`return document.querySelector('${VIEW} [data-chain-entry="2"]')?.getAttribute("aria-pressed") === "true"`), "the second turn selected");
  });

  it("exports four evenly spaced frames of the result, each the frame at its time, and its sound track", async () => {
    const before = new Set(readdirSync(started.gallery));
    // The player shows the result from its object URL first and from the saved file once the
    // asset server's address for it is in: the frames are taken from that copy.
    await until(
      () => driver.executeScript("const v = document.querySelector(arguments[0]); return !!v && v.currentSrc.startsWith('http') && v.readyState >= 1", VIEWPORT_VIDEO),
      "the saved result in the player",
    );
    await clickText(driver, t.common.frameExport.label, `${VIEW} [data-slot="frame-export"] button`);
    await clickText(driver, t.common.frameExport.nFrames.replace("{{count}}", "4"), '[role="menuitem"]');
    const frames = await until(async () => {
      const failure = await textOf(driver, `${VIEW} [data-slot="frame-export-message"]`);
      if (failure) throw new Error(`the frame export failed: ${failure}`);
      const added = readdirSync(started.gallery).filter((name) => !before.has(name) && name.endsWith(".png"));
      return added.length === 4 ? added.sort() : null;
    }, "four frames in the gallery", 120_000);
    for (const name of frames) {
      const record = JSON.parse((await invokeInPage(driver, "read_image_metadata", { path: path.join(started.gallery, name) })).ok);
      assert.equal(record.kind, "video-frame", JSON.stringify(record));
      const pixel = centre(path.join(started.gallery, name));
      assert.equal(colourFrame(pixel), Math.floor(record.sourceTimeSeconds * 24), `${name} at ${record.sourceTimeSeconds}s: ${pixel}`);
    }

    await clickText(driver, t.common.frameExport.label, `${VIEW} [data-slot="frame-export"] button`);
    await clickText(driver, t.common.frameExport.audio, '[role="menuitem"]');
    await until(() => readdirSync(started.gallery).some((name) => !before.has(name) && name.endsWith(".m4a")), "the sound track in the gallery", 60_000);
  });

  it("tells that a silent result has no sound track", async () => {
    const silent = makeIndexedClip(path.join(fixture.clips, "silent-result.mp4"), 240, { sound: false });
    await fixture.rescript({ edit: silent });
    await typeInstruction(driver, "Hold the last shot");
    await applyAndWait(driver, t, started.gallery);
    await until(() => driver.executeScript(`return document.querySelector('${VIEW} [data-chain-entry="3"]')?.getAttribute("aria-pressed") === "true"`), "the third turn selected");
    await clickText(driver, t.common.frameExport.label, `${VIEW} [data-slot="frame-export"] button`);
    await clickText(driver, t.common.frameExport.audio, '[role="menuitem"]');
    await until(async () => (await textOf(driver, `${VIEW} [data-slot="frame-export-message"]`)) === t.common.frameExport.noAudio, "the no-sound note");
  });
});
