import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { invokeInPage, launch, privateFolders, waitForPage } from "./harness.mjs";

// A 1 s 1920x1080 clip with sound.
function makeClip(root) {
  const file = path.join(root, "clip 1080p.mp4");
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=1",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", file,
  ]);
  return file;
}

describe("conforming a video", () => {
  let program;
  after(async () => program?.quit());

  it("plans, conforms with progress into the private temporary folder, and discards", async () => {
    const folders = privateFolders();
    const tmp = path.join(folders.root, "tmp");
    mkdirSync(tmp);
    folders.env.TMPDIR = tmp;
    const clip = makeClip(folders.root);
    program = await launch({ folders });
    const { driver } = program;
    await waitForPage(driver);
    await driver.manage().setTimeouts({ script: 120_000 });

    const listening = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__KORVANE_IPC__;
      window.__conformEvents = [];
      ipc.setEventSink((id, e) => { if (id === 7 && e.event === "video-conform:progress") window.__conformEvents.push(e.payload); });
      ipc.post("plugin:event|listen", JSON.stringify({ event: "video-conform:progress", target: "main", handler: 7 }))
        .then((reply) => done(reply), (e) => done(String(e)));`);
    assert.equal(listening, "17");

    const plan = await invokeInPage(driver, "plan_video_conform", { sourcePath: clip, maxHeight: 720, maxSeconds: null });
    assert.equal(plan.ok.target_height, 720, JSON.stringify(plan));
    assert.equal(plan.ok.target_width, 1280);
    assert.equal(plan.ok.needs_scaling, true);

    const conformed = await invokeInPage(driver, "conform_video", { sourcePath: clip, maxHeight: 720, maxSeconds: null });
    assert.ok(conformed.ok, JSON.stringify(conformed));
    assert.equal(conformed.ok.frames, 25);
    assert.match(path.relative(tmp, conformed.ok.path), /^korvane-[^/]+\/conform-\d+-\d+\.mp4$/);
    assert.ok(existsSync(conformed.ok.path));

    // Events arrive on the main loop, after the answer at the latest by a little.
    await driver.wait(async () => (await driver.executeScript("return window.__conformEvents.at(-1)?.fraction")) === 1, 30_000);
    const events = await driver.executeScript("return window.__conformEvents");
    assert.equal(events[0].fraction, 0);
    for (let i = 1; i < events.length; i += 1) assert.ok(events[i].fraction > events[i - 1].fraction, JSON.stringify(events));

    assert.deepEqual(await invokeInPage(driver, "discard_conformed_video", { path: conformed.ok.path }), { ok: null, raw: "1null" });
    assert.equal(existsSync(conformed.ok.path), false);
  });
});
