// Storyboard beats in the real program against the stand-in API server: three beats with a
// blank one between two written ones; each job sends the two written beats sharing the whole
// clip and an empty prompt, and the clip's record read back from the saved MP4 holds what was
// sent: the two texts and no prompt, although a prompt was typed before beats were switched
// on. Two such jobs fill the jobs strip. The form and the result are saved in light
// ("video-generation-beats-light", "video-generation-result-light") when
// KORVANE_E2E_SCREENSHOTS names a folder.
import assert from "node:assert/strict";
import { it } from "node:test";
import { until } from "./harness.mjs";
import { STORY, fieldValue, savedClipOf, storyboardAndStrip, texts, withHeldJobs } from "./video-generation-steps.mjs";

it("sends the written beats re-spanned over the clip with an empty prompt and records their texts", () =>
  withHeldJobs({ language: "en", theme: "light" }, async ({ driver, standIn, gallery }) => {
    const [opening, , closing] = STORY;
    // The closing beat is typed with blanks around it: they are not sent.
    const sent = await storyboardAndStrip({
      driver,
      standIn,
      t: texts("en"),
      look: "light",
      prompt: "a prompt typed before the storyboard",
      beats: [opening, "", `  ${closing}  `],
    });

    const written = [
      { start: 0, end: 2.5, text: opening, presets: [] },
      { start: 2.5, end: 5, text: closing, presets: [] },
    ];
    for (const submission of sent) {
      assert.equal(fieldValue(submission, "prompt"), "");
      assert.equal(fieldValue(submission, "duration_seconds"), "5");
      assert.deepEqual(JSON.parse(fieldValue(submission, "beats")), written);
    }
    const saved = await until(() => savedClipOf(driver, gallery, sent[0]), "the first clip in the gallery", 90_000);
    assert.deepEqual(saved.record.beats, JSON.parse(fieldValue(sent[0], "beats")).map((beat) => beat.text));
    assert.equal(saved.record.prompt, fieldValue(sent[0], "prompt"));
  }));
