import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { invokeInPage, launch, privateFolders, waitForPage } from "./harness.mjs";

// `frames` frames of 1280x720 at 24 fps with stereo sound.
function makeClip(file, frames) {
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=1280x720:rate=24:duration=${frames / 24}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${frames / 24}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", file,
  ]);
  return file;
}

function frameCount(file) {
  return Number(execFileSync("ffprobe", [
    "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file,
  ]).toString().trim());
}

describe("a video extension", () => {
  let program;
  after(async () => program?.quit());

  it("is prepared, survives a restart, is assembled and discarded", async () => {
    const folders = privateFolders();
    const source = makeClip(path.join(folders.root, "source clip.mp4"), 240);
    const jobId = randomUUID();
    const jobDir = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "video-extension", jobId);

    program = await launch({ folders });
    await waitForPage(program.driver);
    await program.driver.manage().setTimeouts({ script: 120_000 });
    const tail = await invokeInPage(program.driver, "prepare_video_extension", { source, jobId, addedSeconds: 10 });
    assert.equal(tail.ok, path.join(jobDir, "tail.mp4"), JSON.stringify(tail));
    await program.quit();

    program = await launch({ folders });
    await waitForPage(program.driver);
    await program.driver.manage().setTimeouts({ script: 120_000 });
    const provider = makeClip(path.join(folders.root, "provider result.mp4"), 480);
    const assembled = await invokeInPage(program.driver, "assemble_video_extension", { jobId, providerPath: provider });
    assert.ok(typeof assembled.ok === "string", JSON.stringify(assembled));
    assert.equal(path.dirname(assembled.ok), jobDir);
    assert.equal(frameCount(assembled.ok), 480);

    assert.deepEqual(await invokeInPage(program.driver, "discard_video_extension", { jobId }), { ok: null, raw: "1null" });
    assert.equal(existsSync(jobDir), false);
  });
});
