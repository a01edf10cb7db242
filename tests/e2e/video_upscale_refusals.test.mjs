// What stops an upscale in the real program against the stand-in API server: a clip replaced
// on disk after it was chosen is refused before anything is sent, and a job the server refuses
// shows the server's text, fails its activity entry and is forgotten.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { until } from "./harness.mjs";
import { activityById, pendingJobIds } from "./generation-job-steps.mjs";
import { clickText } from "./settings-page.mjs";
import { makeClip, submissions, textOf, viewWithClip, waitForQuote } from "./video-upscale-steps.mjs";

const errorText = (driver) => textOf(driver, '[data-slot="upscale-error"]');

describe("refused upscales", () => {
  let view;
  before(async () => {
    view = await viewWithClip({ language: "en", theme: "light" });
    await waitForQuote(view.driver, view.t);
  });
  after(async () => view?.close());

  it("refuses a clip replaced on disk before anything is sent", async () => {
    const { driver, t, fixture, folders } = view;
    const original = path.join(fixture.clips, "original.mp4");
    copyFileSync(fixture.clip, original);
    makeClip(fixture.clip, { seconds: 3, tone: 660 });
    await clickText(driver, t.video.upscale.run, '[data-action="run-upscale"]');
    await until(async () => (await errorText(driver)) === t.video.upscale.sourceChanged, "the source-changed text");
    assert.equal(submissions(fixture.standIn).length, 0);
    await until(() => Object.values(activityById(folders)).some((entry) => entry.status === "failed" && entry.error === t.video.upscale.sourceChanged), "the failed activity entry");
    copyFileSync(original, fixture.clip);
  });

  it("shows a refused job's text, fails its activity entry and forgets the job", async () => {
    const { driver, t, fixture, folders } = view;
    fixture.standIn.server.patchScenario({
      routes: { "POST /jobs": { status: 400, error: "The provider refused this clip.", code: "provider_rejected" } },
    });
    await clickText(driver, t.video.upscale.run, '[data-action="run-upscale"]');
    await until(async () => (await errorText(driver)) === "The provider refused this clip.", "the refusal");
    const sent = submissions(fixture.standIn);
    assert.equal(sent.length, 1);
    const id = sent[0].headers["x-job-id"];
    await until(() => activityById(folders)[id]?.status === "failed", "the failed activity entry");
    assert.equal(activityById(folders)[id].error, "The provider refused this clip.");
    await until(() => !pendingJobIds(folders).includes(id), "the job forgotten");
  });
});
