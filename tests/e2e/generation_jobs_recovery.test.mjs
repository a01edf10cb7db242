// Recovery of generation jobs the server answers badly, in the real program against the
// stand-in API server. The first start meets, one job after the other: status answers that
// are not JSON, lack a status or carry a number, then "done"; a status poll redirected to a
// second server, which the program must refuse and ask again; and a job the server calls
// "unknown", which must be neither downloaded nor given up. The program is closed while it
// still polls that job, and the second start saves it once the server has it done.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startApiServer } from "../fixtures/api-server/main.mjs";
import {
  activityById,
  answered,
  foldersWithPendingJobs,
  imageMetadata,
  keyring,
  pendingJobIds,
  savedPngs,
  savedRecords,
  setJobStatuses,
} from "./generation-job-steps.mjs";
import { launch, startApiStandIn, until, waitForPage } from "./harness.mjs";

const KEY = "kv_EndToEndJobRecoveryKey_00000000000000000001";
const MINUTE = 60_000;

const ids = {
  malformed: "a1e2d3c4-0000-4000-8000-0000000000a1",
  redirected: "b1e2d3c4-0000-4000-8000-0000000000b2",
  unknown: "c1e2d3c4-0000-4000-8000-0000000000c3",
};
const prompts = { malformed: "after the odd answers", redirected: "after the redirect", unknown: "after the restart" };
const statusPath = (id) => `/jobs/${id}`;
const resultPath = (id) => `/jobs/${id}/result`;

// `secondOrigin`: the other stand-in, which the redirected job's polls are sent to.
const scenario = (secondOrigin) => ({
  accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }],
  jobs: [
    // A status without `status`, then one whose status is a number, then done.
    { id: ids.malformed, key: KEY, statuses: [{ interaction_id: "interaction-odd" }, { status: 7 }, "done"] },
    { id: ids.redirected, key: KEY, statuses: ["done"] },
    { id: ids.unknown, key: KEY, statuses: ["unknown"] },
  ],
  routes: {
    // The first poll's answer is not JSON; the ones after are the stand-in's own.
    [`GET ${statusPath(ids.malformed)}`]: [{ body: "{" }, "real"],
    [`GET ${statusPath(ids.redirected)}`]: { redirect: secondOrigin },
  },
});

describe("recovery of jobs the server answers badly", () => {
  let standIn;
  let second;
  let seeded;
  const programs = [];
  const start = async (folders) => {
    const program = await launch({ folders, env: standIn.env });
    programs.push(program);
    await waitForPage(program.driver);
    return program;
  };
  const stop = async (program) => {
    await program.quit();
    await program.exitCode();
  };

  before(async () => {
    second = await startApiServer({});
    standIn = await startApiStandIn(scenario(second.origin));
    keyring.clear();
    keyring.store(KEY);
  });
  after(async () => {
    for (const program of programs) await program.quit();
    await standIn?.server.close();
    await second?.close();
    keyring.clear();
  });

  it("saves a job once after malformed answers, refuses a redirect and keeps an unknown job pending", async () => {
    const now = Date.now();
    const job = (key, ageMinutes) => ({
      jobId: ids[key],
      modality: "image",
      submittedAt: now - ageMinutes * MINUTE,
      metadata: imageMetadata(prompts[key]),
    });
    seeded = foldersWithPendingJobs([job("malformed", 10), job("redirected", 9), job("unknown", 8)]);
    const { folders, gallery } = seeded;
    const { server } = standIn;
    const program = await start(folders);
    try {
      // Three answers to ask again for, then "done": one download, one file.
      await until(() => savedPngs(gallery).length === 1, "the first job saved", 60_000);
      assert.equal(answered(server, statusPath(ids.malformed)).length, 4);
      assert.equal(server.jobs()[ids.malformed].statusesServed, 3);
      assert.equal(answered(server, resultPath(ids.malformed)).length, 1);

      // Every redirected poll is refused and asked again; nothing reaches the second server,
      // and the job stays remembered.
      await until(() => answered(server, statusPath(ids.redirected)).length >= 3, "the redirected polls asked again", 60_000);
      assert.ok(answered(server, statusPath(ids.redirected)).every((r) => r.status === 302));
      assert.deepEqual(second.journal(), []);
      assert.ok(pendingJobIds(folders).includes(ids.redirected));
      assert.equal(answered(server, resultPath(ids.redirected)).length, 0);
      // Without the redirect the same job finishes and is saved.
      server.patchScenario({ routes: null });
      await until(() => savedPngs(gallery).length === 2, "the redirected job saved", 60_000);
      assert.deepEqual(second.journal(), []);

      // "unknown" is asked again with back-off and never downloaded.
      await until(() => answered(server, statusPath(ids.unknown)).length >= 3, "the unknown job's polls", 60_000);
      assert.equal(answered(server, resultPath(ids.unknown)).length, 0);
      assert.equal(savedPngs(gallery).length, 2);
      assert.deepEqual(pendingJobIds(folders), [ids.unknown]);
      const activity = activityById(folders);
      assert.equal(activity[ids.malformed]?.status, "completed");
      assert.equal(activity[ids.redirected]?.status, "completed");
      assert.equal(activity[ids.unknown]?.status, "running");

      const records = await savedRecords(program.driver, gallery);
      assert.deepEqual(
        records.map((r) => r.prompt).sort(),
        [prompts.malformed, prompts.redirected].sort(),
      );
      assert.deepEqual(records.find((r) => r.prompt === prompts.malformed), imageMetadata(prompts.malformed));
    } finally {
      // Closed while the unknown job is still being polled.
      await stop(program);
    }
    assert.deepEqual(pendingJobIds(folders), [ids.unknown]);
    assert.equal(answered(server, resultPath(ids.unknown)).length, 0);
  });

  it("saves the job that was being polled at close once at the next start", async () => {
    assert.ok(seeded, "the first start left its folders");
    const { folders, gallery } = seeded;
    const { server } = standIn;
    await setJobStatuses(server, ids.unknown, ["done"]);
    const since = server.journal().length;
    const program = await start(folders);
    try {
      await until(() => savedPngs(gallery).length === 3, "the kept job saved", 60_000);
      await until(() => pendingJobIds(folders).length === 0, "the kept job forgotten");
      await until(
        () => program.driver.executeScript("return !!document.querySelector('[data-recovered-jobs=\"1\"]')"),
        "the recovered-jobs notice",
      );
      const records = await savedRecords(program.driver, gallery);
      assert.deepEqual(records.find((r) => r.prompt === prompts.unknown), imageMetadata(prompts.unknown));
      assert.equal(activityById(folders)[ids.unknown]?.status, "completed");
    } finally {
      await stop(program);
    }
    // Exactly one result download per job over both starts, and the jobs saved by the first
    // start were not asked about again.
    for (const id of Object.values(ids)) assert.equal(answered(server, resultPath(id)).length, 1, id);
    const later = server.journal().slice(since);
    assert.ok(!later.some((r) => r.path.includes(ids.malformed) || r.path.includes(ids.redirected)));
    assert.equal(savedPngs(gallery).length, 3);
  });
});
