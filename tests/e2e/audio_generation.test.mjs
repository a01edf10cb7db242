// The speech and music views in the real program against the stand-in API server: typed text
// is quoted, Create sends the job at the quoted price with the request in its fixed key order,
// the WAV result is polled, downloaded, played and saved into the gallery folder as a bundle
// beside its receipt, and the history reads "Ready". Music sends its duration only for the
// model priced in seconds, and "Instrumental" hides the lyrics. Screenshots of speech with a
// result in English light and dark and in Persian land in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { screenshot, startApiStandIn, until } from "./harness.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import {
  UUID,
  answered,
  chooseModel,
  create,
  openAudioView,
  playing,
  query,
  receiptsIn,
  requestField,
  runEnded,
  scenario,
  withProgram,
  textOf,
  texts,
  typeInto,
  waitForQuote,
} from "./audio-generation-steps.mjs";

describe("speech and music", () => {
  let standIn;
  before(async () => {
    standIn = await startApiStandIn(scenario());
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
  });

  for (const look of [
    { name: "en-light", settings: { language: "en", theme: "light" } },
    { name: "en-dark", settings: { language: "en", theme: "dark" } },
    { name: "fa", settings: { language: "fa", theme: "light" } },
  ]) {
    it(`speaks typed text at the quoted price, saves the bundle and plays it (${look.name})`, async () => {
      standIn.server.setScenario(scenario({ audio: { estimate: { credits: 7.5, reservation: false } } }));
      const t = texts(look.settings.language);
      await withProgram(standIn, look.settings, async ({ gallery, driver }) => {
        await openAudioView(driver, t, "speech");
        await until(() => answered(standIn, "/v1/audio/models").length > 0, "the model list");
        await typeInto(driver, "#audio-text", "Hello there");
        await until(async () => (await textOf(driver, '[data-slot="audio-quote"]')) === t.audio.quote.checking, "Checking…");
        assert.equal(await waitForQuote(driver), t.audio.form.credits.replace("{{credits}}", "7.5"));
        await create(driver);

        await until(() => receiptsIn(gallery).length === 1, "the receipt in the gallery folder", 90_000);
        await runEnded(driver, t);
        const [submit] = answered(standIn, "/v1/audio/jobs");
        const jobId = submit.headers["x-job-id"];
        assert.match(jobId, UUID);
        const request = requestField(submit);
        const language = look.settings.language;
        assert.deepEqual(request, {
          model: "gemini-audio-speech",
          input: { task: "speech", text: "Hello there", language, voice: "Kore", style: "" },
          expected_credits: 7.5,
        });
        assert.deepEqual(Object.keys(request.input), ["task", "text", "language", "voice", "style"]);

        // The bundle as Part of the gallery: the result and its receipt, named after the job.
        assert.deepEqual(receiptsIn(gallery), [`korvane-${jobId}.audio.json`]);
        const receipt = JSON.parse(readFileSync(path.join(gallery, `korvane-${jobId}.audio.json`), "utf8"));
        assert.deepEqual(
          { ...receipt, createdAt: typeof receipt.createdAt },
          { task: "speech", model: "Gemini 3.8 Flash-Lite TTS", jobId, createdAt: "string", creditsCharged: 7.5, file: `korvane-${jobId}.wav` },
        );
        assert.equal(readFileSync(path.join(gallery, receipt.file)).subarray(0, 4).toString("latin1"), "RIFF");

        assert.equal(await textOf(driver, '[data-badge="saved"]'), t.audio.result.saved);
        assert.equal(await textOf(driver, '[data-badge="charged"]'), t.audio.bundle.charged.replace("{{credits}}", "7.5"));
        assert.ok((await textOf(driver, `[data-receipt="${jobId}"]`)).includes(t.audio.status.done));
        await until(() => query(driver, '[data-waveform-ready="true"]'), "the waveform");
        await clickCss(driver, `[data-slot="audio-player"] button[aria-label="${t.audio.player.play}"]`);
        await until(() => playing(driver), "the result to play");
        await screenshot(driver, `audio-speech-result-${look.name}`);
      });
    });
  }

  it("sends the duration only for the model priced in seconds, and hides the lyrics of instrumental music", async () => {
    standIn.server.setScenario(scenario());
    const t = texts("en");
    await withProgram(standIn, { language: "en", theme: "light" }, async ({ driver }) => {
      await openAudioView(driver, t, "music");
      await until(() => answered(standIn, "/v1/audio/models").length > 0, "the model list");
      await chooseModel(driver, "elevenlabs-music-audio");
      await until(() => query(driver, "#audio-seconds"), "the duration field");
      await typeInto(driver, "#audio-text", "calm piano");
      assert.ok(await query(driver, "#audio-lyrics"));
      console.log("DEBUG", await driver.executeScript("const s = document.querySelector('#audio-instrumental'); const r = s.getBoundingClientRect(); return JSON.stringify({style: document.body.getAttribute('style'), r, top: document.elementFromPoint(r.x + r.width/2, r.y + r.height/2)?.outerHTML?.slice(0, 200), disabled: s.disabled, open: document.querySelectorAll('[role=listbox]').length})"));
      await clickCss(driver, "#audio-instrumental");
      await until(async () => !(await query(driver, "#audio-lyrics")), "the lyrics to go");
      await clickText(driver, "30", '[data-slot="audio-form"] button');
      await waitForQuote(driver);
      await create(driver);
      await until(() => answered(standIn, "/v1/audio/jobs").length === 1, "the first submission");
      await runEnded(driver, t);
      assert.deepEqual(requestField(answered(standIn, "/v1/audio/jobs")[0]).input, {
        task: "music",
        text: "calm piano",
        language: "en",
        lyrics: "",
        instrumental: true,
        seconds: 30,
      });

      await chooseModel(driver, "minimax-music-audio");
      await until(async () => (await textOf(driver, '[data-slot="clip-length"]')) === t.audio.music.modelLength, "the length note");
      await clickCss(driver, "#audio-instrumental");
      await typeInto(driver, "#audio-lyrics", "la la la");
      await waitForQuote(driver);
      await create(driver);
      await until(() => answered(standIn, "/v1/audio/jobs").length === 2, "the second submission");
      await runEnded(driver, t);
      assert.deepEqual(requestField(answered(standIn, "/v1/audio/jobs")[1]), {
        model: "minimax-music-audio",
        input: { task: "music", text: "calm piano", language: "en", lyrics: "la la la", instrumental: false },
        expected_credits: 12,
      });
    });
  });
});
