// A job of an earlier run whose API key the server revokes while the program polls it, in the
// real program against the stand-in API server: the job waits instead of failing, the account
// view asks for a reconnect and says the job is safe, and after the user pairs again the same
// job is polled with the new key and saved once.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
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

const KEY = "kv_EndToEndRevokedJobKey_000000000000000000001";
const PAIRED_KEY = "kv_EndToEndPairedAgainKey_00000000000000000002";
const JOB = "d1e2d3c4-0000-4000-8000-0000000000d4";
const PROMPT = "held across a reconnect";
const SCENARIO = {
  accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }],
  pairing: { codes: [{ code: "WXYZ-2345", key: PAIRED_KEY }] },
  jobs: [{ id: JOB, key: KEY, statuses: ["pending"] }],
};
const JOBS_PRESERVED = "Your in-progress generations are safe and will resume once you reconnect.";

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);

async function typeInto(driver, selector, text) {
  const field = await driver.findElement({ css: selector });
  await field.clear();
  await field.sendKeys(text);
}

describe("a job whose key is revoked during recovery", () => {
  let standIn;
  let program;

  before(async () => {
    standIn = await startApiStandIn(SCENARIO);
    keyring.clear();
    keyring.store(KEY);
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
    keyring.clear();
  });

  it("pauses, asks for a reconnect in the account view and resumes with the new key", async () => {
    const { server } = standIn;
    const { folders, gallery } = foldersWithPendingJobs([
      { jobId: JOB, modality: "image", submittedAt: Date.now() - 5 * 60_000, metadata: imageMetadata(PROMPT) },
    ]);
    program = await launch({ folders, env: standIn.env });
    const { driver } = program;
    await waitForPage(driver);
    const polls = () => answered(server, `/jobs/${JOB}`);
    const keyOf = (request) => request.headers["x-korvane-api-key"];
    await until(() => polls().some((r) => r.status === 200 && keyOf(r) === KEY), "a poll with the stored key");

    server.revoke(KEY);
    await driver.executeScript("document.querySelector('[data-account-status]').closest('button').click()");
    await until(() => query(driver, '[data-view="account"] [data-account-block="reauth"]'), "the reconnect block");
    await until(async () => (await textOf(driver, '[data-account-block="reauth"]'))?.includes(JOBS_PRESERVED), "the paused-job line");
    // Recovery may start before the stored key is read: a poll without a key waits for the
    // restore the same way. Of the polls with the stored key, one was refused.
    const refused = polls().filter((r) => r.status === 401 && keyOf(r) === KEY);
    assert.equal(refused.length, 1);
    assert.deepEqual(pendingJobIds(folders), [JOB]);
    assert.equal(activityById(folders)[JOB]?.status, "running");

    // A new pairing code connects the same account again; the job goes on with its key.
    await typeInto(driver, '[data-pairing-group="0"]', "WXYZ");
    await typeInto(driver, '[data-pairing-group="1"]', "2345");
    assert.ok(await driver.executeScript("const b = document.querySelector('[data-account-block=\"reauth\"] button[type=\"submit\"]'); b?.click(); return !!b;"));
    await until(() => query(driver, '[data-account-block="connected"]'), "the reconnected account");
    await until(() => polls().some((r) => r.status === 200 && keyOf(r) === PAIRED_KEY), "a poll with the new key");
    await setJobStatuses(server, JOB, ["done"]);
    await until(() => savedPngs(gallery).length === 1, "the job saved", 60_000);
    await until(() => pendingJobIds(folders).length === 0, "the job forgotten");

    // Paused, not retried: the revoked key was refused once, and every later call carried the
    // new key.
    const claim = server.journal().find((r) => r.path === "/v1/pairing/claim" && r.status === 200);
    const afterRefusal = server.journal().filter((r) => r.path.startsWith(`/jobs/${JOB}`) && r.seq > refused[0].seq);
    assert.ok(afterRefusal.length >= 2);
    assert.ok(afterRefusal.every((r) => keyOf(r) === PAIRED_KEY && r.seq > claim.seq && r.status === 200));
    assert.equal(answered(server, `/jobs/${JOB}/result`).length, 1);
    assert.deepEqual(await savedRecords(driver, gallery), [imageMetadata(PROMPT)]);
    assert.equal(activityById(folders)[JOB]?.status, "completed");
    assert.equal(keyring.lookup(), PAIRED_KEY);
  });
});
