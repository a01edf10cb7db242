// The transcription view in the real program against the stand-in API server: an uploaded WAV
// is quoted and sent as the form's audio part, the transcript's captions come back with seek
// buttons that move the player, and TXT, SRT and VTT are saved through the GTK save dialog
// with exactly the expected bytes. Screenshots of the transcript with its captions in English
// light and dark and in Persian land in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { isolated, screenshot, startApiStandIn, until } from "./harness.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { answerDialog, mainWindowName } from "./native-dialog.mjs";
import { clickCss } from "./settings-page.mjs";
import {
  answered,
  create,
  makeWav,
  openAudioView,
  playerTime,
  query,
  receiptsIn,
  requestField,
  runEnded,
  scenario,
  textOf,
  texts,
  waitForQuote,
  withProgram,
} from "./audio-generation-steps.mjs";

const TRANSCRIPT = {
  text: "hello there --> friend. see you",
  words: [
    { text: "hello", start: 0, end: 0.5, type: "word" },
    { text: " ", start: 0.5, end: 0.6, type: "spacing" },
    { text: "there", start: 0.6, end: 1.0, type: "word" },
    { text: "-->", start: 1.0, end: 1.2, type: "word" },
    { text: "friend.", start: 1.2, end: 1.6, type: "word" },
    { text: "see", start: 6.0, end: 6.4, type: "word" },
    { text: "you", start: 6.4, end: 7.0125, type: "word" },
  ],
};
const SRT = "1\n00:00:00,000 --> 00:00:01,600\nhello there → friend.\n\n2\n00:00:06,000 --> 00:00:07,013\nsee you\n";
const VTT = "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.600\nhello there → friend.\n\n2\n00:00:06.000 --> 00:00:07.013\nsee you\n";

const transcriptionScenario = () =>
  scenario({ jobs: [{ statuses: ["pending", "done"], result: { type: "application/json", json: TRANSCRIPT } }] });

async function transcribe(driver, standIn, t, gallery, wav) {
  await openAudioView(driver, t, "transcription");
  await until(() => answered(standIn, "/v1/audio/models").length > 0, "the model list");
  const input = await until(async () => (await driver.findElements({ css: "input[data-source-input]" }))[0], "the file input");
  await input.sendKeys(wav);
  await until(() => query(driver, '[data-slot="audio-result"] [data-waveform-ready="true"]'), "the source's waveform");
  await waitForQuote(driver);
  await create(driver);
  await until(() => receiptsIn(gallery).length === 1, "the receipt", 90_000);
  await runEnded(driver, t);
  await until(() => query(driver, '[data-caption="2"]'), "the captions");
}

describe("transcription", () => {
  let standIn;
  let work;
  let wav;
  before(async () => {
    standIn = await startApiStandIn(transcriptionScenario());
    work = mkdtempSync(path.join(tmpdir(), "korvane-transcription-"));
    wav = makeWav(path.join(work, "meeting.wav"), { seconds: 8 });
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
    rmSync(work, { recursive: true, force: true });
  });

  it("sends the uploaded WAV, shows its captions, seeks the player and exports TXT, SRT and VTT", async () => {
    standIn.server.setScenario(transcriptionScenario());
    const t = texts("en");
    await withProgram(standIn, { language: "en", theme: "light" }, async ({ gallery, driver }) => {
      await transcribe(driver, standIn, t, gallery, wav);
      const estimate = answered(standIn, "/v1/audio/estimate").at(-1);
      const submit = answered(standIn, "/v1/audio/jobs")[0];
      for (const request of [estimate, submit]) {
        const audio = request.multipart.find((part) => part.name === "audio");
        assert.deepEqual({ filename: audio.filename, size: audio.size }, { filename: "meeting.wav", size: readFileSync(wav).length });
      }
      assert.deepEqual(requestField(submit).input, { task: "transcription", text: "", language: "en" });
      const jobId = submit.headers["x-job-id"];
      const receipt = JSON.parse(readFileSync(path.join(gallery, `korvane-${jobId}.audio.json`), "utf8"));
      assert.equal(receipt.sourceFile, `korvane-${jobId}.source.wav`);
      assert.equal(receipt.transcript, TRANSCRIPT.text);
      assert.deepEqual(readFileSync(path.join(gallery, receipt.sourceFile)), readFileSync(wav));

      await clickCss(driver, '[data-caption="2"] button');
      await until(async () => Math.abs((await playerTime(driver)) - 6) < 0.05, "the player at 6 s");

      const main = await mainWindowName();
      for (const [format, expected] of [["TXT", TRANSCRIPT.text], ["SRT", SRT], ["VTT", VTT]]) {
        const target = path.join(work, `exported.${format.toLowerCase()}`);
        await clickCss(driver, `button[aria-label="${t.audio.transcriptExport.save.replace("{{format}}", isolated(format))}"]`);
        await answerDialog(main, target);
        await until(() => {
          try {
            return readFileSync(target, "utf8") === expected;
          } catch {
            return false;
          }
        }, `the ${format} file`);
      }
    });
  });

  it("records the mock microphone and sends the recording as a source named by its type", async () => {
    standIn.server.setScenario(transcriptionScenario());
    const t = texts("en");
    await withProgram(
      standIn,
      { language: "en", theme: "light" },
      async ({ gallery, driver }) => {
        await openAudioView(driver, t, "transcription");
        // Counts the microphone buffers the page's audio tap receives. A stop before the first
        // one, which a busy machine can delay past the stop button's appearance, leaves a
        // recording of no samples: this case records some audio before it stops.
        await driver.executeScript(`
          const proto = (window.BaseAudioContext ?? window.AudioContext).prototype;
          const create = proto.createScriptProcessor;
          window.__tappedBuffers = 0;
          proto.createScriptProcessor = function (...args) {
            const node = create.apply(this, args);
            node.addEventListener("audioprocess", () => { window.__tappedBuffers += 1; });
            return node;
          };`);
        await clickCss(driver, '[data-action="record-audio"]');
        await until(() => query(driver, '[data-action="stop-recording"]'), "the recording to start");
        await until(() => driver.executeScript("return window.__tappedBuffers >= 2"), "two buffers of recorded audio");
        await clickCss(driver, '[data-action="stop-recording"]');
        const name = await until(() => textOf(driver, '[data-slot="source-name"]'), "the recorded source");
        assert.match(name, /^recording\.(m4a|wav)$/);
        await waitForQuote(driver);
        await create(driver);
        await until(() => receiptsIn(gallery).length === 1, "the receipt", 90_000);
        await runEnded(driver, t);
        const audio = answered(standIn, "/v1/audio/jobs")[0].multipart.find((part) => part.name === "audio");
        assert.equal(audio.filename, name);
        // WebKit records the mock device as MP4 (AAC); the Web Audio stand-in gives WAV.
        assert.match(audio.type, name.endsWith(".m4a") ? /^audio\/mp4/ : /^audio\/wav/);
        assert.ok(audio.size > 44, `a recording of ${audio.size} bytes`);
        const [receiptName] = receiptsIn(gallery);
        const receipt = JSON.parse(readFileSync(path.join(gallery, receiptName), "utf8"));
        assert.equal(receipt.sourceFile, `korvane-${receipt.jobId}.source.${name.split(".")[1]}`);
      },
      undefined,
      { KORVANE_TEST_MOCK_CAPTURE: "1" },
    );
  });

  for (const look of [
    { name: "en-light", settings: { language: "en", theme: "light" } },
    { name: "en-dark", settings: { language: "en", theme: "dark" } },
    { name: "fa", settings: { language: "fa", theme: "light" } },
  ]) {
    it(`shows the transcript with its captions (${look.name})`, async () => {
      standIn.server.setScenario(transcriptionScenario());
      const t = texts(look.settings.language);
      await withProgram(standIn, look.settings, async ({ gallery, driver }) => {
        await transcribe(driver, standIn, t, gallery, wav);
        if (look.settings.language === "fa") {
          assert.equal(await driver.executeScript("return document.documentElement.dir"), "rtl");
        }
        await screenshot(driver, `audio-transcript-${look.name}`);
      });
    });
  }
});
