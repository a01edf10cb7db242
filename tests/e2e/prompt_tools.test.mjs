// The prompt field's meter, Enhance and the voice prompt in the real program, against the
// stand-in API server; the microphone is WebKit's mock device (a steady tone) or a private
// PulseAudio whose pipe source the test feeds.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { defaultPricing } from "../fixtures/api-server/catalogue.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { launch, screenshot, startApiStandIn, until, waitForLanguage, waitForPage } from "./harness.mjs";
import { KEY, account, galleryFolders, generateEnabled, generateMessages, quit } from "./image-generation-steps.mjs";
import { startSoundServer } from "./sound-server.mjs";

const MOCK_MICROPHONE = { KORVANE_TEST_MOCK_CAPTURE: "1" };
const SPOKEN = "A lighthouse at dusk, as spoken";

// The default catalogue with its first image model (the one selected) setting no character
// budget, so that the prompt is held to the byte limit alone.
function pricingWithoutBudget() {
  const pricing = defaultPricing();
  delete pricing.models[0].capabilities.max_prompt_chars;
  return pricing;
}

// Types `text` into the prompt field as an input event does, then waits until the field still
// holds it two frames later, when the interface has drawn it from its store. The event is
// dispatched from a task of its own, as a keystroke arrives: dispatched from inside the
// driver's script, the page's pending work ran between two of its listeners and drew the
// field again with its old value before the page's own listener read the new one (seen as the
// value emptied between the window's and the document's capturing listeners, in about a third
// of the starts). Typing lost after that is a fault of the page, and the wait names it.
const setPrompt = async (driver, text) => {
  await driver.executeAsyncScript(
    `const [text, done] = arguments;
     setTimeout(() => {
       const field = document.querySelector('#prompt');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, text);
       field.dispatchEvent(new Event('input', { bubbles: true }));
       done();
     }, 0);`,
    text,
  );
  await until(
    () =>
      driver.executeAsyncScript(
        `const [text, done] = arguments;
         requestAnimationFrame(() => requestAnimationFrame(() => done(document.querySelector('#prompt')?.value === text)));`,
        text,
      ),
    `the prompt field to keep the ${text.length} characters typed`,
  );
};
const promptText = (driver) => driver.executeScript("return document.querySelector('#prompt').value");
const meter = (driver) => driver.executeScript("return document.querySelector('[data-slot=prompt-meter]')?.textContent ?? null");
const voiceState = (driver) =>
  driver.executeScript("return document.querySelector('[data-slot=voice-prompt-dialog]')?.getAttribute('data-state-voice') ?? null");
const dialogAlert = (driver) =>
  driver.executeScript("return document.querySelector('[data-slot=voice-prompt-dialog] [role=alert]')?.textContent ?? null");
// Presses the button whose text (or label) begins with `label`, once it is there and enabled.
const press = (driver, label) =>
  until(
    () =>
      driver.executeScript(
        `const button = [...document.querySelectorAll('button')].find((b) =>
           (b.textContent.trim().startsWith(arguments[0]) || b.getAttribute('aria-label') === arguments[0]) && !b.disabled);
         if (!button) return false;
         button.click();
         return true;`,
        label,
      ),
    `the button "${label}"`,
  );

const voiceRequests = (server) => server.journal().filter((r) => r.path === "/v1/voice-prompt");

describe("prompt tools", () => {
  let standIn;
  const programs = [];
  before(async () => {
    standIn = await startApiStandIn(account());
  });
  after(async () => {
    for (const program of programs) await quit(program);
    await standIn?.server.close();
    keyring.clear();
  });

  async function start(scenario, { env = {}, settings } = {}) {
    standIn.server.setScenario({ ...account(), ...scenario });
    keyring.clear();
    keyring.store(KEY);
    const { folders } = galleryFolders(settings);
    const program = await launch({ folders, env: { ...standIn.env, ...env } });
    programs.push(program);
    await waitForPage(program.driver);
    await waitForLanguage(program.driver, settings?.language ?? "en");
    return program;
  }

  async function recordUntilReady(driver, seconds) {
    await press(driver, "Speak");
    await press(driver, "Start recording");
    await until(async () => (await voiceState(driver)) === "recording", "the recording to start");
    await until(
      () => driver.executeScript("return document.querySelector('[data-slot=voice-elapsed]')?.textContent ?? ''").then((t) => t.startsWith(`0:0${seconds}`)),
      `${seconds} s of recording`,
    );
    await press(driver, "Stop");
  }

  it("shows the meter from 3,840 bytes and turns Generate off past 7,680 with the reason", async () => {
    const program = await start({ pricing: pricingWithoutBudget() });
    const { driver } = program;
    try {
      await setPrompt(driver, "a quiet harbour");
      await until(() => generateEnabled(driver), "the generate button", 60_000);
      await setPrompt(driver, "a".repeat(3839));
      assert.equal(await meter(driver), null);
      await setPrompt(driver, "a".repeat(3840));
      assert.equal(await until(() => meter(driver), "the meter"), "3840 / 7680");
      await setPrompt(driver, "a".repeat(7681));
      await until(async () => (await meter(driver)) === "7681 / 7680", "the meter over the limit");
      assert.equal(await generateEnabled(driver), false);
      assert.ok((await generateMessages(driver)).includes("Your prompt is too long. Shorten it to continue."));
      const over = await driver.executeScript("return document.querySelector('[data-slot=prompt-meter]').hasAttribute('data-over')");
      assert.equal(over, true);
    } finally {
      await quit(program);
    }
  });

  it("enhances over a reset first attempt under one request id, and restores the original", async () => {
    const program = await start({ routes: { "POST /v1/enhance": ["reset", "real"] } });
    const { driver } = program;
    try {
      await setPrompt(driver, "un phare au crépuscule");
      await press(driver, "Enhance");
      await until(async () => (await promptText(driver)) === "Enhanced: un phare au crépuscule", "the enhanced prompt", 60_000);
      const sent = standIn.server.journal().filter((r) => r.path === "/v1/enhance");
      assert.deepEqual(
        sent.map((r) => r.outcome),
        ["reset", "answered"],
      );
      assert.match(sent[0].headers["x-request-id"], /^[0-9a-f-]{36}$/);
      assert.equal(sent[1].headers["x-request-id"], sent[0].headers["x-request-id"]);
      assert.deepEqual(JSON.parse(sent[1].body), { prompt: "un phare au crépuscule", modality: "image" });
      await press(driver, "Use my original");
      assert.equal(await promptText(driver), "un phare au crépuscule");
    } finally {
      await quit(program);
    }
  });

  it("records the mock microphone, creates the prompt from it and undoes it", async () => {
    const program = await start({ voicePrompt: { enhanced: SPOKEN } }, { env: MOCK_MICROPHONE });
    const { driver } = program;
    try {
      await setPrompt(driver, "what I typed");
      await recordUntilReady(driver, 2);
      await until(async () => (await voiceState(driver)) === "ready", "the recording to be ready");
      await press(driver, "Create prompt");
      await until(async () => (await promptText(driver)) === SPOKEN, "the spoken prompt", 60_000);
      const [sent] = voiceRequests(standIn.server);
      const modality = sent.multipart.find((f) => f.name === "modality");
      const audio = sent.multipart.find((f) => f.name === "audio");
      assert.equal(modality.value, "image");
      // WebKit records the mock device as MP4 (AAC).
      assert.equal(audio.filename, "voice-prompt.m4a");
      assert.match(audio.type, /^audio\/mp4/);
      assert.ok(audio.size > 1000, `audio of ${audio.size} bytes`);
      assert.match(sent.headers["x-request-id"], /^[0-9a-f-]{36}$/);
      assert.equal(await voiceState(driver), null);
      await press(driver, "Undo voice prompt");
      assert.equal(await promptText(driver), "what I typed");
    } finally {
      await quit(program);
    }
  });

  it("shows the ready recording in light, dark and right-to-left", async () => {
    for (const [name, settings] of [
      ["light", { language: "en", theme: "light" }],
      ["dark", { language: "en", theme: "dark" }],
      ["fa", { language: "fa", theme: "light" }],
    ]) {
      const program = await start({}, { env: MOCK_MICROPHONE, settings });
      const { driver } = program;
      try {
        // The buttons are found by their texts in the window's language.
        const texts =
          name === "fa"
            ? { speak: "صحبت کنید", start: "شروع ضبط", stop: "توقف" }
            : { speak: "Speak", start: "Start recording", stop: "Stop" };
        await press(driver, texts.speak);
        await press(driver, texts.start);
        await until(async () => (await voiceState(driver)) === "recording", "the recording to start");
        await until(
          () => driver.executeScript("return document.querySelector('[data-slot=voice-elapsed]')?.textContent ?? ''").then((t) => t.startsWith("0:02")),
          "2 s of recording",
        );
        await press(driver, texts.stop);
        await until(async () => (await voiceState(driver)) === "ready", "the recording to be ready");
        if (name === "fa") assert.equal(await driver.executeScript("return document.documentElement.dir"), "rtl");
        await screenshot(driver, `prompt-voice-ready-${name}`);
      } finally {
        await quit(program);
      }
    }
  });

  describe("a microphone of the sound server", () => {
    let sound;
    before(async () => {
      sound = await startSoundServer();
    });
    after(async () => {
      await sound?.close();
    });

    it("refuses a silent recording without a request", async () => {
      sound.setAmplitude(0);
      const program = await start({}, { env: sound.env });
      const { driver } = program;
      try {
        await recordUntilReady(driver, 2);
        const alert = await until(() => dialogAlert(driver), "the silence text");
        assert.equal(alert, "No clear speech was detected. Record again and speak closer to the microphone.");
        assert.equal(await voiceState(driver), "idle");
        assert.deepEqual(voiceRequests(standIn.server), []);
      } finally {
        await quit(program);
      }
    });

    it("sends speech as WAV when the webview's recorder gives nothing for the device", async () => {
      sound.setAmplitude(0.5);
      const program = await start({ voicePrompt: { enhanced: SPOKEN } }, { env: sound.env });
      const { driver } = program;
      try {
        await recordUntilReady(driver, 2);
        await until(async () => (await voiceState(driver)) === "ready", "the recording to be ready");
        await press(driver, "Create prompt");
        await until(async () => (await promptText(driver)) === SPOKEN, "the spoken prompt", 60_000);
        const audio = voiceRequests(standIn.server)[0].multipart.find((f) => f.name === "audio");
        assert.equal(audio.filename, "voice-prompt.wav");
        // About 2 s of 16-bit mono at 16 kHz, after the 44-byte header.
        assert.ok(audio.size > 44 + 1.5 * 32_000 && audio.size < 44 + 4 * 32_000, `audio of ${audio.size} bytes`);
      } finally {
        await quit(program);
      }
    });
  });
});
