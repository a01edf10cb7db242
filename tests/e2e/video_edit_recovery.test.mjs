// What survives the program: an extension whose provider job is still pending when the program
// quits keeps its job folder, and the next start assembles the result through the extension
// bridge, saves it and removes the folder; a workspace reset removes the conform copy the
// view owned and empties the view.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { activityById, setJobStatuses } from "./generation-job-steps.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import {
  PANEL,
  VIEW,
  chooseClip,
  conformCopies,
  conformState,
  editSuite,
  enabled,
  extensionJobs,
  galleryVideos,
  openEditView,
  probe,
  startProgram,
  submissions,
  textOf,
  typeInstruction,
} from "./video-edit-steps.mjs";

describe("an extension across a restart", () => {
  const suite = editSuite({ start: false });

  it("keeps the job folder when the program quits after submission and finishes the job at the next start", async () => {
    const { fixture, t } = suite;
    await fixture.rescript({ statuses: ["pending"] });
    let started = await startProgram(fixture.standIn, suite.looks);
    suite.started = started;
    const { driver } = started.program;
    await openEditView(driver, t);
    await clickCss(driver, `${VIEW} [data-mode="extend"]`);
    await chooseClip(driver, fixture.clip("pier 720p.mp4", { seconds: 12 }));
    await until(async () => (await conformState(driver)) === "none", "the clip to be measured", 60_000);
    await typeInstruction(driver, "Continue the slow pan");
    await until(() => enabled(driver, `${VIEW} [data-action="edit-apply"]`), "the apply button to be on");
    await clickCss(driver, `${VIEW} [data-action="edit-apply"]`);
    const sent = await until(() => submissions(fixture.standIn)[0], "the submission", 60_000);
    const jobId = sent.headers["x-job-id"];
    await until(() => activityById(started.folders)[jobId]?.status === "running", "the running activity entry");
    // The upload may still be under way when the activity entry shows; quit once the stand-in
    // has taken the job.
    await until(
      async () => (await (await fetch(`${fixture.standIn.server.control}/jobs`)).json())[jobId] !== undefined,
      "the stand-in to hold the job",
      60_000,
    );
    await started.program.quit();
    assert.deepEqual(extensionJobs(started.folders), [jobId]);
    assert.deepEqual(galleryVideos(started.gallery), []);

    await setJobStatuses(fixture.standIn.server, jobId, ["done"]);
    started = await startProgram(fixture.standIn, suite.looks, started.folders);
    suite.started = started;
    const saved = await until(() => galleryVideos(started.gallery)[0], "the recovered result in the gallery", 120_000);
    await until(() => extensionJobs(started.folders).length === 0, "the job folder to go", 60_000);
    assert.equal(probe(`${started.gallery}/${saved}`).frames, 408);
    await until(() => activityById(started.folders)[jobId]?.status === "completed", "the completed activity entry");
    await clickCss(started.program.driver, "[data-activity-centre]");
    await until(
      async () => (await textOf(started.program.driver, '[role="dialog"]'))?.includes(t.common.activityCenter.status.completed),
      "the entry to read Ready",
    );
  });
});

describe("a workspace reset", () => {
  const suite = editSuite();

  it("removes the conformed upload and empties the view", async () => {
    const { fixture, started, driver, t } = suite;
    await chooseClip(driver, fixture.clip("harbour 1080p.mp4", { seconds: 4, size: "1920x1080", fps: 25 }));
    await until(async () => (await conformState(driver)) === "offered", "the conform offer", 60_000);
    await clickCss(driver, `${PANEL} [data-action="edit-conform-accept"]`);
    await until(async () => (await conformState(driver)) === "done", "the conform to finish", 120_000);
    assert.equal(conformCopies(started.tmp).length, 1);

    await clickText(driver, t.common.resetSession.button);
    await clickText(driver, t.common.resetSession.confirmAction);
    await until(() => conformCopies(started.tmp).length === 0, "the conform copy to go");
    // The view stays open, mounted afresh on an empty store.
    await until(async () => (await conformState(driver)) === "empty", "the empty view");
    assert.equal(await textOf(driver, `${VIEW} [data-slot="edit-file-card"]`), null);
  });
});
