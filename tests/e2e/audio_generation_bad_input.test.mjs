// The audio views' refusals in the real program against the stand-in API server: a source
// above 10 MB, a submission refused because the price changed (the receipt then reads
// "Failed"), a model list that cannot be fetched (the fallback models, the note and Create
// off), and a planted receipt naming another job, which the gallery refuses to read.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startApiStandIn, until } from "./harness.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { openGallery, selectTile } from "./gallery-steps.mjs";
import {
  answered,
  create,
  createEnabled,
  makeWav,
  openAudioView,
  query,
  receiptsIn,
  runEnded,
  scenario,
  withProgram,
  textOf,
  texts,
  typeInto,
  waitForQuote,
} from "./audio-generation-steps.mjs";

const JOB = "5a1c2e3f-4b5d-4c6e-8f70-8192a3b4c5d6";
const OTHER = "9e8d7c6b-5a49-4382-a716-05f4e3d2c1b0";

describe("audio bad input", () => {
  let standIn;
  let work;
  before(async () => {
    standIn = await startApiStandIn(scenario());
    work = mkdtempSync(path.join(tmpdir(), "korvane-audio-bad-"));
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
    rmSync(work, { recursive: true, force: true });
  });

  it("refuses a source above 10 MB and sends nothing", async () => {
    standIn.server.setScenario(scenario());
    const t = texts("en");
    const big = makeWav(path.join(work, "long.wav"), { seconds: 344 }); // 11,008,044 bytes
    await withProgram(standIn, { language: "en", theme: "light" }, async ({ driver }) => {
      await openAudioView(driver, t, "transcription");
      const input = await until(async () => (await driver.findElements({ css: "input[data-source-input]" }))[0], "the file input");
      await input.sendKeys(big);
      assert.equal(await until(() => textOf(driver, '[data-slot="audio-error"]'), "the error"), t.audio.errors.fileTooLarge);
      assert.equal(await query(driver, '[data-slot="source-name"]'), false);
      assert.equal(answered(standIn, "/v1/audio/estimate").length, 0);
    });
  });

  it("shows the price text with the recovery hint when the price changed, and fails the receipt", async () => {
    standIn.server.setScenario(
      scenario({ routes: { "POST /v1/audio/jobs": { status: 409, error: "the price changed", code: "price_changed" } } }),
    );
    const t = texts("en");
    await withProgram(standIn, { language: "en", theme: "light" }, async ({ gallery, driver }) => {
      await openAudioView(driver, t, "speech");
      await typeInto(driver, "#audio-text", "Hello");
      await waitForQuote(driver);
      await create(driver);
      await runEnded(driver, t);
      assert.equal(
        await until(() => textOf(driver, '[data-slot="audio-error"]'), "the error"),
        `${t.audio.errors.priceChanged} ${t.audio.recoveryHint}`,
      );
      const [submit] = answered(standIn, "/v1/audio/jobs");
      const jobId = submit.headers["x-job-id"];
      await until(() => query(driver, `[data-receipt="${jobId}"][data-receipt-status="failed"]`), "the failed receipt");
      assert.ok((await textOf(driver, `[data-receipt="${jobId}"]`)).includes(t.audio.status.failed));
      assert.deepEqual(receiptsIn(gallery), []);
    });
  });

  it("offers the fallback models with the note and Create off when the model list cannot be had", async () => {
    standIn.server.setScenario(scenario({ routes: { "GET /v1/audio/models": { status: 500 } } }));
    const t = texts("en");
    await withProgram(standIn, { language: "en", theme: "light" }, async ({ driver }) => {
      await openAudioView(driver, t, "speech");
      await until(() => answered(standIn, "/v1/audio/models").length > 0, "the failed model list");
      assert.equal(await until(() => textOf(driver, '[data-slot="audio-note"]'), "the note"), t.audio.notes.updateBackend);
      assert.ok((await textOf(driver, "#audio-model")).includes("Gemini 3.8 Flash-Lite TTS"));
      await typeInto(driver, "#audio-text", "Hello");
      // No quote is asked while the list is not the server's, so Create stays off.
      await until(() => driver.executeScript("return document.querySelector('#audio-text').value === 'Hello'"), "the typed text");
      assert.equal(await createEnabled(driver), false);
      assert.equal(answered(standIn, "/v1/audio/estimate").length, 0);
    });
  });

  it("refuses to read a receipt that names another job's file", async () => {
    standIn.server.setScenario(scenario());
    const t = texts("en");
    const planted = `korvane-${JOB}.audio.json`;
    const plant = (gallery) => {
      writeFileSync(path.join(gallery, `korvane-${OTHER}.wav`), readFileSync(makeWav(path.join(work, "other.wav"), { seconds: 1 })));
      writeFileSync(
        path.join(gallery, planted),
        JSON.stringify({ task: "speech", model: "ElevenLabs v3", jobId: JOB, createdAt: "2026-01-02T09:30:00.000Z", file: `korvane-${OTHER}.wav` }),
      );
    };
    await withProgram(
      standIn,
      { language: "en", theme: "light" },
      async ({ driver }) => {
        await openGallery(driver, t.common.appSidebar.gallery);
        await selectTile(driver, planted);
        await until(
          () => driver.executeScript("return [...document.querySelectorAll('[role=alert]')].some((e) => e.textContent === arguments[0])", t.audio.bundle.readFailed),
          "the refusal",
        );
        assert.equal(await query(driver, '[data-slot="audio-player"]'), false);
      },
      plant,
    );
  });
});
