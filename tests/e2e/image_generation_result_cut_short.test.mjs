// An image result cut short, in the real program against the stand-in API server: the server
// answers 200 image/png with the first 300 bytes of a 1024 × 1024 PNG. The web engine decodes
// that as a whole, fully transparent picture; the program must not save it, must show the
// generation's failure and keep the job, so that the next start, which gets the whole result,
// saves it. The saved file is judged by ffmpeg's decode against the PNG the server sent.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { pngImage } from "../fixtures/api-server/main.mjs";
import { answered, keyring, savedPngs } from "./generation-job-steps.mjs";
import { launch, screenshot, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { KEY, account, activityEntries, galleryFolders, generate, pendingJobs } from "./image-generation-steps.mjs";
import { english } from "./settings-page.mjs";

const whole = pngImage(1024, 1024);
const cutShort = whole.subarray(0, 300);

// RGBA samples of an image file as ffmpeg decodes it.
const rgbaOf = (input) =>
  execFileSync("ffmpeg", ["-v", "error", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"], {
    input,
    maxBuffer: 64 << 20,
  });

describe("an image result cut short", () => {
  let standIn;
  const programs = [];
  before(async () => {
    standIn = await startApiStandIn({
      ...account(),
      jobs: [{ statuses: ["done"], result: { type: "image/png", base64: Buffer.from(cutShort).toString("base64") } }],
    });
    keyring.clear();
    keyring.store(KEY);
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

  it("is not saved and the job is kept; the next start saves the whole result", async () => {
    const { folders, gallery } = galleryFolders();
    const first = await start(folders);
    await generate(first.driver, "a lighthouse at dusk");
    const shown = await until(
      () => first.driver.executeScript("return document.querySelector('[data-slot=generate-messages] [role=alert]')?.textContent ?? null"),
      "the generation's failure",
      60_000,
    );
    assert.equal(shown, english.controlsPanel.generationFailed);
    await screenshot(first.driver, "image-result-cut-short");
    const [job] = pendingJobs(folders);
    assert.ok(job, "the job is kept for recovery");
    assert.equal(answered(standIn.server, `/jobs/${job.jobId}/result`).length, 1);
    await until(() => activityEntries(folders).find((e) => e.id === job.jobId && e.status === "recovering"), "the job awaiting recovery");
    assert.deepEqual(savedPngs(gallery), []);
    await first.quit();
    await first.exitCode();

    // The server has the whole result now.
    const answer = await fetch(`${standIn.server.control}/jobs/${job.jobId}`, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ result: { type: "image/png", base64: Buffer.from(whole).toString("base64") } }),
    });
    assert.equal(answer.status, 200);
    const second = await start(folders);
    const [saved] = await until(() => (savedPngs(gallery).length === 1 ? savedPngs(gallery) : null), "the recovered result", 60_000);
    await until(() => pendingJobs(folders)?.length === 0, "the recovered job forgotten");
    await second.quit();
    await second.exitCode();

    const expected = rgbaOf(whole);
    const got = rgbaOf(readFileSync(path.join(gallery, saved)));
    assert.equal(got.length, expected.length, "a 1024 × 1024 picture");
    let opaque = 0;
    let largestDifference = 0;
    for (let i = 0; i < got.length; i += 4) {
      if (got[i + 3] === 255) opaque += 1;
      for (let c = 0; c < 3; c++) largestDifference = Math.max(largestDifference, Math.abs(got[i + c] - expected[i + c]));
    }
    assert.equal(opaque, 1024 * 1024, "every pixel opaque");
    assert.ok(largestDifference <= 1, `the server's pixels (largest difference ${largestDifference})`);
  });
});
