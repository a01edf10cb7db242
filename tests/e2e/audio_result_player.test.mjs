// The player of a speech result in Persian, in the real program against the stand-in API
// server: the length comes from the file, the waveform spans the seek bar, and both run left
// to right. A screenshot of the view with its result lands in the build folder's
// e2e-screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { wavTone } from "../fixtures/api-server/bodies.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { screenshot, startApiStandIn, until } from "./harness.mjs";
import { create, openAudioView, runEnded, scenario, texts, typeInto, waitForQuote, withProgram } from "./audio-generation-steps.mjs";

describe("the audio result player", () => {
  let standIn;
  before(async () => {
    // A result of 3 s.
    standIn = await startApiStandIn(scenario({ jobs: [{ result: { type: "audio/wav", base64: wavTone(3).toString("base64") } }] }));
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
  });

  it("reads the length from the file and draws the waveform over the seek bar (fa)", async () => {
    const t = texts("fa");
    await withProgram(standIn, { language: "fa", theme: "light" }, async ({ driver }) => {
      await openAudioView(driver, t, "speech");
      await typeInto(driver, "#audio-text", "سلام");
      await waitForQuote(driver);
      await create(driver);
      await runEnded(driver, t);
      await until(() => driver.executeScript("return !!document.querySelector('[data-slot=audio-waveform][data-waveform-ready]')"), "the waveform");
      const shown = await until(
        () =>
          driver.executeScript(
            `const result = document.querySelector('[data-slot=audio-result]');
             const time = result.querySelector('[data-audio-time]').textContent;
             if (time.endsWith('0:00')) return null;
             const wave = result.querySelector('[data-slot=audio-waveform]').getBoundingClientRect();
             const seek = result.querySelector('[data-slot=audio-player-timeline] [data-slot=slider-track]').getBoundingClientRect();
             const thumb = result.querySelector('[data-slot=audio-player-timeline] [data-slot=slider-thumb]').getBoundingClientRect();
             return { time, wave: [wave.left, wave.right], seek: [seek.left, seek.right], thumb: thumb.left + thumb.width / 2 };`,
          ),
        "the result's length",
      );
      assert.equal(shown.time, "0:00 / 0:03");
      assert.ok(Math.abs(shown.wave[0] - shown.seek[0]) <= 1 && Math.abs(shown.wave[1] - shown.seek[1]) <= 1, `waveform ${shown.wave} over seek bar ${shown.seek}`);
      // At 0 s the thumb sits at the left end, where the waveform starts.
      assert.ok(shown.thumb - shown.seek[0] < 16, `the thumb at ${shown.thumb}, the bar from ${shown.seek[0]}`);
      await screenshot(driver, "audio-result-fa");
    });
  });
});
