// Extensions in the real program against the stand-in: a 12 s 720p 24 fps clip is extended by
// 5 s through the native preparation and assembly, leaving no job folder and no provider file
// behind; a 1080p clip and a 33.25 s clip with 10 s more are refused.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { until } from "./harness.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import {
  APPLY,
  PANEL,
  VIEW,
  applyAndWait,
  chooseClip,
  conformState,
  editSuite,
  enabled,
  extensionJobs,
  formField,
  probe,
  providerTemps,
  submissions,
  textOf,
  typeInstruction,
} from "./video-edit-steps.mjs";

const LINE = `${VIEW} [data-slot="edit-length-line"]`;

describe("extending a clip", () => {
  const suite = editSuite();
  let fixture;
  let started;
  let driver;
  let t;

  before(async () => {
    ({ fixture, started, driver, t } = suite);
    await clickCss(driver, `${VIEW} [data-mode="extend"]`);
    await until(() => driver.executeScript(`return document.querySelector('${VIEW} [data-mode="extend"]')?.dataset.state === "on"`), "extend mode");
  });

  it("adds 5 s to a 12 s 720p clip: the tail goes up, the joined result comes back, nothing is left over", async () => {
    const clip = fixture.clip("pier 720p.mp4", { seconds: 12 });
    assert.equal(probe(clip).frames, 288);
    await chooseClip(driver, clip);
    await until(async () => (await conformState(driver)) === "none", "the clip to be measured", 60_000);
    assert.equal(await textOf(driver, LINE), "12s + 5s → 17s / 40s");
    await typeInstruction(driver, "Continue the slow pan");
    assert.equal(await textOf(driver, APPLY), t.video.extend.action);
    const saved = await applyAndWait(driver, t, started.gallery);

    const sent = submissions(fixture.standIn);
    assert.equal(sent.length, 1);
    const field = (name) => formField(sent[0], name)?.value;
    assert.deepEqual(
      [field("video_operation"), field("duration_seconds"), field("resolution"), field("aspect_ratio")],
      ["extend", "5", "720p", "16:9"],
    );
    const tail = probe(formField(sent[0], "input_video").path);
    assert.deepEqual([tail.width, tail.height, tail.fps, tail.frames], [1280, 720, 24, 240]);

    const result = probe(saved);
    assert.deepEqual([result.width, result.height, result.frames], [1280, 720, 408]);
    await until(() => extensionJobs(started.folders).length === 0, "the job folder to go");
    assert.deepEqual(providerTemps(started.tmp), []);
  });

  it("refuses a 1080p clip with the extension's requirements", async () => {
    await chooseClip(driver, fixture.clip("street 1080p.mp4", { seconds: 12, size: "1920x1080" }), "edit-choose-another");
    await until(async () => (await conformState(driver)) === "failed", "the refusal", 60_000);
    assert.equal(await textOf(driver, `${PANEL} [data-slot="edit-conform-failed"] [role="alert"]`), t.video.extend.requirements);
    assert.equal(await enabled(driver, APPLY), false);
  });

  it("keeps the button off when 33.25 s and 10 s more would pass 40 s", async () => {
    await chooseClip(driver, fixture.clip("long 720p.mp4", { seconds: 33.25 }), "edit-choose-another");
    await until(async () => (await conformState(driver)) === "none", "the clip to be measured", 60_000);
    await clickCss(driver, `${VIEW} [data-edit-seconds]`);
    await clickText(driver, "10s", '[role="option"]');
    await until(async () => (await textOf(driver, LINE)) === "33.25s + 10s → 43.25s / 40s", "the length line for 10 s");
    await typeInstruction(driver, "Continue the slow pan");
    assert.equal(await enabled(driver, APPLY), false);
    // With 5 s it fits again, so the refusal was the length.
    await clickCss(driver, `${VIEW} [data-edit-seconds]`);
    await clickText(driver, "5s", '[role="option"]');
    await until(async () => (await textOf(driver, LINE)) === "33.25s + 5s → 38.25s / 40s", "the length line for 5 s");
    await until(() => enabled(driver, APPLY), "the button on for 5 s");
  });
});
