// What the image generation view's suites share: folders seeded with a gallery folder and the
// look, the stand-in's account, and the view's state as the page shows it (the base image,
// the generate button, the messages under it, the store files).
import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { keyring } from "./generation-job-steps.mjs";
import { after, before } from "node:test";
import { appData, launch, privateFolders, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";

export const KEY = "kv_EndToEndImageViewKey_00000000000000000001";
export const account = (credits = 50) => ({ accounts: [{ id: "main", key: KEY, credits_remaining: credits, credits_total: 100 }] });

// Private folders whose settings name a fresh gallery folder and `settings`.
export function galleryFolders(settings = { language: "en", theme: "light" }) {
  const folders = privateFolders();
  const gallery = mkdtempSync(path.join(folders.root, "gallery-"));
  writeSettings(folders, { galleryFolder: gallery, ...settings });
  return { folders, gallery };
}

// The base image the viewer shows once it has loaded: its address and natural size.
export const baseImage = (driver) =>
  driver.executeScript(`
    const image = document.querySelector('[data-slot="image-compare"][data-mode="before"] [data-slot="single-image-view"] img');
    return image && image.complete && image.naturalWidth > 0
      ? { src: image.src, width: image.naturalWidth, height: image.naturalHeight }
      : null;`);

// A base image other than `previous` (an earlier answer of baseImage).
export const newBaseImage = (driver, previous) => async () => {
  const shown = await baseImage(driver);
  return shown && shown.src !== previous?.src ? shown : null;
};

export const generateEnabled = (driver) =>
  driver.executeScript("const b = document.querySelector('[data-generate-button]'); return !!b && !b.disabled");

export const clickGenerate = (driver) => driver.executeScript("document.querySelector('[data-generate-button]').click()");

// The texts under the generate button, in order.
export const generateMessages = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-slot=generate-messages] > *')].map((m) => m.textContent)");

// Records what the page writes to its console as errors, for a case to wait on.
export const recordConsoleErrors = (driver) =>
  driver.executeScript(`
    window.__consoleErrors = [];
    const original = console.error;
    console.error = (...args) => { window.__consoleErrors.push(String(args[0])); original.apply(console, args); };`);
export const consoleErrors = (driver) => driver.executeScript("return window.__consoleErrors");

function storeState(folders, file, key) {
  try {
    const text = JSON.parse(readFileSync(path.join(appData(folders), file), "utf8"))[key];
    return text === undefined ? undefined : JSON.parse(text).state;
  } catch {
    return undefined; // not written yet
  }
}

export const pendingJobs = (folders) => storeState(folders, "settings.json", "korvane-pending-jobs")?.jobs;
export const activityEntries = (folders) => storeState(folders, "activity.json", "korvane-activity")?.entries ?? [];

// Width and height of a WebP file (lossy, lossless or extended), or null for another file.
export function webpSize(bytes) {
  if (bytes.length < 30 || bytes.toString("latin1", 0, 4) !== "RIFF" || bytes.toString("latin1", 8, 12) !== "WEBP") return null;
  const chunk = bytes.toString("latin1", 12, 16);
  if (chunk === "VP8 ") return { width: bytes.readUInt16LE(26) & 0x3fff, height: bytes.readUInt16LE(28) & 0x3fff };
  if (chunk === "VP8L") {
    const bits = bytes.readUInt32LE(21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (chunk === "VP8X") return { width: bytes.readUIntLE(24, 3) + 1, height: bytes.readUIntLE(27, 3) + 1 };
  return null;
}

// Waits until the job has saved its result into `gallery` (answers "saved") or shows its
// error under the button (answers that text), so that a failed job fails its case at once.
export const jobOutcome = (driver, gallery, ms = 60_000) =>
  until(
    async () => {
      if (readdirSync(gallery).some((name) => name.endsWith(".png"))) return "saved";
      return driver.executeScript("return document.querySelector('[data-slot=generate-messages] [role=alert]')?.innerText ?? null");
    },
    "the job's saved result or its error",
    ms,
  );

// The stand-in set to `scenario`, the account's key in the keyring, and the program started
// on fresh gallery folders (`env` in place of the stand-in's, to point it elsewhere).
export async function startView(standIn, scenario, env = standIn.env) {
  standIn.server.setScenario(scenario);
  keyring.clear();
  keyring.store(KEY);
  const { folders, gallery } = galleryFolders();
  const program = await launch({ folders, env });
  await waitForPage(program.driver);
  return { program, folders, gallery, driver: program.driver };
}

// Types the prompt and presses Generate once it can be pressed.
export async function generate(driver, prompt) {
  await (await driver.findElement({ css: "#prompt" })).sendKeys(prompt);
  await until(() => generateEnabled(driver), "the generate button", 60_000);
  await clickGenerate(driver);
}

export async function quit(program) {
  await program.quit();
  await program.exitCode();
}

// A stand-in for the cases of one suite: started before them, closed after them together with
// every program `start` launched (a case that fails leaves none running).
export function standInForSuite() {
  const suite = {
    standIn: null,
    programs: [],
    async start(scenario, env) {
      const view = await startView(suite.standIn, scenario, env);
      suite.programs.push(view.program);
      return view;
    },
  };
  before(async () => {
    suite.standIn = await startApiStandIn(account());
  });
  after(async () => {
    for (const program of suite.programs) await quit(program);
    await suite.standIn?.server.close();
    keyring.clear();
  });
  return suite;
}
