// An image job still running when the program is quit is saved by the next start's recovery,
// in the real program against the stand-in API server.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { answered, keyring, savedPngs, savedRecords, setJobStatuses } from "./generation-job-steps.mjs";
import { launch, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { KEY, account, clickGenerate, galleryFolders, generateEnabled, pendingJobs } from "./image-generation-steps.mjs";

describe("an image job across a restart", () => {
  let standIn;
  const programs = [];
  before(async () => {
    // Every new job stays pending until the case lets it finish.
    standIn = await startApiStandIn({ ...account(), jobs: [{ statuses: ["pending"] }] });
  });
  after(async () => {
    for (const program of programs) await program.quit();
    await standIn?.server.close();
    keyring.clear();
  });

  const start = async (folders) => {
    const program = await launch({ folders, env: standIn.env });
    programs.push(program);
    await waitForPage(program.driver);
    return program;
  };

  it("quit while the job is polled: the next start saves its result", async () => {
    keyring.clear();
    keyring.store(KEY);
    const { folders, gallery } = galleryFolders();
    const first = await start(folders);
    await (await first.driver.findElement({ css: "#prompt" })).sendKeys("a tram in the snow");
    await until(() => generateEnabled(first.driver), "the generate button", 60_000);
    await clickGenerate(first.driver);
    const [jobId] = await until(() => (pendingJobs(folders)?.length === 1 ? pendingJobs(folders).map((j) => j.jobId) : null), "the pending job");
    await until(() => answered(standIn.server, `/jobs/${jobId}`).length >= 1, "a poll of the job", 60_000);
    await first.quit();
    assert.notEqual(await first.exitCode(), null, "the first program ended");
    assert.deepEqual(savedPngs(gallery), []);

    await setJobStatuses(standIn.server, jobId, ["done"]);
    const second = await start(folders);
    await until(() => savedPngs(gallery).length === 1, "the recovered result", 60_000);
    const [record] = await savedRecords(second.driver, gallery);
    assert.equal(record.prompt, "a tram in the snow");
    assert.equal(record.model, "gemini-3.1-flash-image");
    await until(() => pendingJobs(folders)?.length === 0, "the recovered job to be forgotten");
    assert.equal(standIn.server.jobs()[jobId].results, 1);
    assert.equal(standIn.server.journal().filter((r) => r.method === "POST" && r.path === "/jobs").length, 1);
    await second.quit();
    await second.exitCode();
  });
});
