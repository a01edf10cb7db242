// What the audio generation suites share: the audio texts, WAV files made at test time, a
// program started against the stand-in API server with a gallery folder and the key in the
// session keyring, the audio views opened from the sidebar, and reading the page.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { wavTone } from "../fixtures/api-server/bodies.mjs";
import { launch, privateFolders, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { clickCss, clickText } from "./settings-page.mjs";

export const KEY = "kv_EndToEndAudioGenerationKey_000000000000001";

const locale = (language, namespace) =>
  JSON.parse(readFileSync(new URL(`../../locales/${language}/${namespace}.json`, import.meta.url), "utf8"));
export const texts = (language) => ({ common: locale(language, "common"), audio: locale(language === "fa" ? "fa" : "en", "audio") });

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// A 16-bit mono PCM WAV of a tone, `seconds` long, written to `file`.
export function makeWav(file, { seconds = 2, rate = 16000, frequency = 440 } = {}) {
  writeFileSync(file, wavTone(seconds, rate, frequency));
  return file;
}

export const scenario = (extra = {}) => ({
  accounts: [{ id: "main", key: KEY, credits_remaining: 80, credits_total: 100 }],
  ...extra,
});

// A program on new folders with a gallery folder and `looks`, the key stored, started
// against the stand-in with `env` added. `seed(gallery)` may put files into the gallery folder
// first.
export async function startProgram(standIn, looks, seed = () => undefined, env = {}) {
  const folders = privateFolders();
  const gallery = path.join(folders.root, "Gallery");
  mkdirSync(gallery);
  seed(gallery);
  writeSettings(folders, { galleryFolder: gallery, ...looks });
  keyring.clear();
  keyring.store(KEY);
  const program = await launch({ folders, env: { ...standIn.env, ...env } });
  await waitForPage(program.driver);
  await program.driver.manage().setTimeouts({ script: 60_000 });
  return { program, folders, gallery, driver: program.driver };
}

// Runs `steps` with a program started as `startProgram` does, and ends the program after.
export async function withProgram(standIn, looks, steps, seed, env) {
  const started = await startProgram(standIn, looks, seed, env);
  try {
    await steps(started);
  } finally {
    await started.program.quit();
    await started.program.exitCode();
  }
}

export const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
export const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);

// The view of `task`, opened from the sidebar's audio group as a user would.
export async function openAudioView(driver, t, task) {
  await clickText(driver, t.common.appSidebar.audio, '[data-sidebar="menu-button"]');
  if (task !== "speech") {
    const fold = `button[aria-label="${t.common.appSidebar.audio}"][aria-expanded]`;
    if ((await driver.executeScript("return document.querySelector(arguments[0])?.getAttribute('aria-expanded')", fold)) !== "true") {
      await clickCss(driver, fold);
    }
    await clickText(driver, t.common.tools[`audio-${task}`].label, '[data-sidebar="menu-sub-button"], [data-sidebar="menu-sub"] button');
  }
  await until(() => query(driver, `[data-view="audio-${task}"] [data-audio-create]`), `the ${task} view`);
}

// Types into a text field of the form.
export async function typeInto(driver, css, text) {
  const field = await until(async () => (await driver.findElements({ css }))[0], css);
  await field.sendKeys(text);
}

export const createEnabled = (driver) =>
  driver.executeScript("const b = document.querySelector('[data-audio-create]'); return !!b && !b.disabled");

// Waits for the quote text, then for Create to be on.
export async function waitForQuote(driver) {
  const quote = await until(async () => {
    const text = await textOf(driver, '[data-slot="audio-quote"]');
    return text && !text.includes("…") ? text : null;
  }, "the quote");
  await until(() => createEnabled(driver), "Create to be on");
  return quote;
}

export async function create(driver) {
  await clickCss(driver, "[data-audio-create]");
}

// Waits until the run has ended (Create reads "Create" again).
export const runEnded = (driver, t) =>
  until(async () => (await textOf(driver, "[data-audio-create]")) === t.audio.form.create, "the run to end", 90_000);

export const receiptsIn = (gallery) => readdirSync(gallery).filter((name) => name.endsWith(".audio.json"));

// The stand-in's answered requests for a path, and a request's JSON `request` field.
export const answered = (standIn, requestPath) =>
  standIn.server.journal().filter((r) => r.path === requestPath && r.outcome === "answered");
export const requestField = (entry) => JSON.parse(entry.multipart.find((part) => part.name === "request").value);

// Picks `option` (its text) in the select opened by `css`.
export async function chooseOption(driver, css, option) {
  await clickCss(driver, css);
  await clickText(driver, option, '[role="option"]');
  await until(async () => (await textOf(driver, css))?.includes(option), `${css} ${option}`);
}

// Opens the model list and picks the model `id`. The list of tall entries may reach below the
// window, out of a pointer's reach, so the entry is clicked from the page.
export async function chooseModel(driver, id) {
  await clickCss(driver, "#audio-model");
  const option = `[data-model-option="${id}"]`;
  await until(() => query(driver, option), `the option ${id}`);
  await driver.executeScript("document.querySelector(arguments[0]).click()", option);
  await until(async () => !(await query(driver, '[role="listbox"]')), "the list to close");
}

// Whether the page's audio element plays.
export const playing = (driver) =>
  driver.executeScript("const a = document.querySelector('[data-slot=audio-player] audio'); return !!a && !a.paused && a.currentTime > 0");
export const playerTime = (driver) =>
  driver.executeScript("return document.querySelector('[data-slot=audio-player] audio')?.currentTime ?? null");
