// Three video jobs at once in the real program against the stand-in API server, held
// "pending" until the case lets each finish with a clip of its own: the button stays off
// while three run, the strip shows three chips, each job lands in its own gallery file, and
// the first to finish stays shown. "Continue from this frame" then sends the frame the player
// stands on as the next job's first frame.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { webpSize } from "./image-generation-steps.mjs";
import {
  MODEL,
  VIEW,
  chipsWith,
  clickCss,
  decodeImage,
  exists,
  formField,
  generateEnabled,
  heldJob,
  jobIdOf,
  makeColourClip,
  mediaSeconds,
  nthSubmission,
  openVideoView,
  pressGenerate,
  releaseJob,
  savedClipOf,
  seekPlayer,
  sharedVideoProgram,
  shownClip,
  texts,
  typePrompt,
} from "./video-generation-steps.mjs";

describe("three video jobs at once", () => {
  // One result per job, told apart by their lengths: 2, 3 and 4 seconds.
  const suite = sharedVideoProgram(
    { language: "en", theme: "light" },
    (clips) =>
      [
        ["red", "lime"],
        ["red", "lime", "blue"],
        ["red", "lime", "blue", "yellow"],
      ].map((colours) => makeColourClip(path.join(clips, `result-${colours.length}s.mp4`), colours)),
    (results) => ({ jobs: [heldJob(MODEL, results[0])] }),
  );
  let sent;

  it("keeps the button off while three run and saves each job into its own file", async () => {
    const { driver, standIn, gallery, files: results } = suite;
    await openVideoView(driver, texts("en"));
    await typePrompt(driver, "a paper boat drifting across a pond");
    sent = [];
    for (const count of [1, 2, 3]) {
      await pressGenerate(driver);
      sent.push(await nthSubmission(standIn, count));
    }
    const ids = sent.map(jobIdOf);
    assert.equal(new Set(ids).size, 3);
    const chips = await chipsWith(driver, ids, "generating");
    assert.deepEqual(chips.map((chip) => chip.id), ids);
    assert.equal(await generateEnabled(driver), false);

    // The second job finishes first: the button is on again and its clip is shown.
    await releaseJob(standIn, ids[1], results[1]);
    await chipsWith(driver, [ids[1]], "done");
    await until(() => generateEnabled(driver), "the button on with two jobs running");
    await releaseJob(standIn, ids[0], results[0]);
    await releaseJob(standIn, ids[2], results[2]);
    await chipsWith(driver, ids, "done");

    for (const [index, submission] of sent.entries()) {
      const saved = await until(() => savedClipOf(driver, gallery, submission), `job ${index + 1}'s clip in the gallery`, 90_000);
      assert.ok(Math.abs(mediaSeconds(saved.file) - (index + 2)) < 0.2, `job ${index + 1}: ${mediaSeconds(saved.file)} s`);
    }
    assert.equal(await exists(driver, `${VIEW} [data-video-job="${ids[1]}"][data-selected]`), true);
    await shownClip(driver);
  });

  it("sends the frame the player stands on as the next job's first frame, a WebP of its size", async () => {
    const { driver, standIn } = suite;
    // The shown clip is red, lime and blue, a second each: at 2.5 s the frame is blue.
    await seekPlayer(driver, 2.5);
    await clickCss(driver, `${VIEW} [data-continue-from-frame]`);
    await until(() => exists(driver, `${VIEW} [data-slot="video-frames"] img`), "the first frame");
    await pressGenerate(driver);
    const next = await nthSubmission(standIn, 4);
    const part = formField(next, "base_image");
    assert.equal(part?.type, "image/webp");
    assert.deepEqual(webpSize(readFileSync(part.path)), { width: 640, height: 360 });
    const frame = decodeImage(part.path);
    const [r, g, b] = frame.pixel(400, 250);
    assert.ok(b > 200 && r < 60 && g < 60, `the frame's middle is ${[r, g, b]}`);
    assert.ok(frame.pixel(40, 20).every((channel) => channel > 200), `its top-left corner is ${frame.pixel(40, 20)}`);
  });
});
