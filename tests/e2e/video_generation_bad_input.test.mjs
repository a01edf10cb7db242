// The video generation view refusing what it cannot send, in the real program against the
// stand-in API server: a reference that is no MP4, a second reference video past the model's
// combined seconds, a job above 150 credits before it is confirmed, a job the server refuses
// for want of credits, and a server that no longer answers.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { fileInto } from "./references-steps.mjs";
import {
  GENERATE,
  MODEL,
  REFERENCE_MODEL,
  VIEW,
  chooseButton,
  chooseModel,
  clickText,
  exists,
  fieldValue,
  generateEnabled,
  heldJob,
  jobIdOf,
  js,
  makeClip,
  nthSubmission,
  openVideoView,
  pendingJobs,
  pressGenerate,
  sharedVideoProgram,
  submissions,
  texts,
  textOf,
  typePrompt,
} from "./video-generation-steps.mjs";

const VIDEOS = `${VIEW} [data-reference-media="video"]`;
const CONFIRM = `${VIEW} [data-slot="video-confirm"]`;

describe("video generation refusing bad input", () => {
  const t = texts("en");
  // Two 16-second clips: each fits the model's 30 combined seconds, both together do not.
  const suite = sharedVideoProgram(
    { language: "en", theme: "light" },
    (clips) => ({
      mov: makeClip(path.join(clips, "take.mov"), { seconds: 2, size: "160x90" }),
      first: makeClip(path.join(clips, "first take.mp4"), { seconds: 16, size: "160x90" }),
      second: makeClip(path.join(clips, "second take.MP4"), { seconds: 16, size: "160x90" }),
      result: makeClip(path.join(clips, "provider-result.mp4"), { seconds: 2 }),
    }),
    (files) => ({ credits: 500, jobs: [heldJob(REFERENCE_MODEL, files.result), { model: MODEL, credits: 100000 }] }),
  );

  const videoList = (driver) => textOf(driver, VIDEOS);
  const problem = (driver) => textOf(driver, `${VIDEOS} [data-reference-media-problem]`);

  it("refuses a .mov reference and a second MP4 past the combined seconds, keeping the list", async () => {
    const { driver, files } = suite;
    await openVideoView(driver, t);
    await chooseModel(driver, REFERENCE_MODEL);
    await until(() => exists(driver, VIDEOS), "the video references");

    await fileInto(driver, `${VIDEOS} input[type="file"]`, files.mov);
    assert.equal(await until(() => problem(driver), "the .mov refused", 30_000), t.video.referenceMedia.mp4);
    assert.ok((await videoList(driver)).includes("0/10"));

    await fileInto(driver, `${VIDEOS} input[type="file"]`, files.first);
    await until(async () => (await videoList(driver)).includes("first take.mp4") && (await problem(driver)) === null, "the first clip in the list", 30_000);

    await fileInto(driver, `${VIDEOS} input[type="file"]`, files.second);
    assert.equal(await until(() => problem(driver), "the second clip refused", 30_000), t.video.referenceMedia.limit);
    const list = await videoList(driver);
    assert.ok(list.includes("first take.mp4") && list.includes("1/10"), list);
    assert.ok(!list.includes("second take"), list);
  });

  it("asks before a job above 150 credits, naming the cost and the balance, and starts one of 150 at once", async () => {
    const { driver, standIn } = suite;
    await typePrompt(driver, "a lighthouse beam sweeping through fog");
    // With a reference video a 30-second clip costs 40 credits per 5 seconds at 720p.
    await chooseButton(driver, "data-duration", "30");
    await chooseButton(driver, "data-resolution", "720p");
    await until(async () => (await textOf(driver, `${VIEW} [data-slot="credit-estimate"]`))?.startsWith(t.video.cost.credits.replace("{{count}}", "240")), "the estimate of 240");

    await pressGenerate(driver);
    const body = t.video.cost.confirmBody.replace("{{cost}}", "240").replace("{{balance}}", "500");
    await until(async () => (await textOf(driver, CONFIRM))?.includes(body), "the confirmation with the cost and the balance");
    assert.equal(await exists(driver, GENERATE), false);
    await clickText(driver, t.video.cost.cancel, `${CONFIRM} button`);
    await until(() => exists(driver, GENERATE), "the button back");
    assert.equal(submissions(standIn).length, 0);

    await pressGenerate(driver);
    await clickText(driver, t.video.cost.confirm, `${CONFIRM} button`);
    const confirmed = await nthSubmission(standIn, 1);
    assert.deepEqual(
      ["model", "duration_seconds", "resolution"].map((name) => fieldValue(confirmed, name)),
      [REFERENCE_MODEL, "30", "720p"],
    );
    assert.equal(confirmed.multipart.filter((part) => part.name === "reference_videos").length, 1);

    // 25 credits per 5 seconds at 480p: exactly 150 goes without asking.
    await chooseButton(driver, "data-resolution", "480p");
    await until(async () => (await textOf(driver, `${VIEW} [data-slot="credit-estimate"]`))?.startsWith(t.video.cost.credits.replace("{{count}}", "150")), "the estimate of 150");
    await pressGenerate(driver);
    const direct = await nthSubmission(standIn, 2);
    assert.equal(fieldValue(direct, "resolution"), "480p");
    assert.equal(await exists(driver, CONFIRM), false);
  });

  it("shows the server's refusal for want of credits under the form and forgets that job", async () => {
    const { driver, standIn, files, folders } = suite;
    // The reference video goes first: the other model takes none.
    await js(
      driver,
      "[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.parentElement.textContent.includes(arguments[1])).click()",
      VIDEOS,
      path.basename(files.first),
    );
    await until(async () => !(await videoList(driver)).includes(path.basename(files.first)), "the reference video removed");
    await chooseModel(driver, MODEL);
    await pressGenerate(driver);
    const refused = await nthSubmission(standIn, 3);
    assert.equal(refused.status, 402);
    assert.equal(
      await until(() => textOf(driver, `${VIEW} [data-slot="video-job-error"]`), "the error under the form", 60_000),
      t.common.backendErrors.insufficientCredits,
    );
    // The two held jobs are still remembered; the refused one is not.
    const held = submissions(standIn).slice(0, 2).map(jobIdOf);
    await until(() => {
      const ids = (pendingJobs(folders) ?? []).map((job) => job.jobId);
      return ids.length === 2 && held.every((id) => ids.includes(id));
    }, "only the held jobs pending", 30_000);
    assert.ok(!(pendingJobs(folders) ?? []).some((job) => job.jobId === jobIdOf(refused)));
  });

  it("with the server unreachable says so, keeps the button off and sends nothing", async () => {
    const { driver, standIn } = suite;
    const since = standIn.server.journal().at(-1).seq;
    standIn.server.patchScenario({ routes: { "/status": "reset" } });
    const message = `${VIEW} [data-generate-message="serverUnavailable"]`;
    assert.equal(await until(() => textOf(driver, message), "the unreachable-server message", 90_000), t.common.controlsPanel.serverUnavailable);
    assert.equal(await generateEnabled(driver), false);
    await js(driver, "document.querySelector(arguments[0]).click()", GENERATE);
    // The program goes on probing the server; once it has probed again, nothing else was sent.
    const probes = () => standIn.server.journal().filter((r) => r.seq > since && r.path === "/status" && r.query === null);
    const seen = probes().length;
    await until(() => probes().length > seen, "another probe of the server", 60_000);
    assert.deepEqual(standIn.server.journal().filter((r) => r.seq > since && r.method === "POST" && r.path === "/jobs"), []);
  });
});
