// What the 3D generation suites share: the stand-in's catalogue with one 3D model (the three
// parameters of the panel's built-in entry), the library entries the panel saves, the panel's
// controls as the page shows them, and a program started with the account's key.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { after, before } from "node:test";
import { appData, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { KEY, account, galleryFolders, quit } from "./image-generation-steps.mjs";
import { clickCss, clickText } from "./settings-page.mjs";

export const MODEL_ID = "stand-in/hunyuan-3d";
export const MODEL_NAME = "Stand-in Hunyuan 3D";
const labels = (en) => ({ en });
const option = (value, en) => ({ value, credit_multiplier: 1, labels: labels(en) });
const MODEL = {
  id: MODEL_ID,
  display_name: MODEL_NAME,
  description: "A 3D model from a prompt or an image",
  modality: "3d",
  sort_order: 40,
  capabilities: {
    exclusive_prompt_or_image: true,
    supports_image_input: true,
    max_total_references: 1,
    max_prompt_chars: 1024,
    max_input_megapixels: 25,
    max_input_bytes: 6_000_000,
    parameters: [
      { id: "generate_type", type: "enum", default: "Normal", labels: labels("Output"), options: [option("Normal", "Textured model"), option("Geometry", "Geometry only")] },
      { id: "enable_pbr", type: "boolean", default: "true", labels: labels("PBR materials"), options: [option("true", "Create PBR materials"), option("false", "Base texture only")] },
      { id: "face_count", type: "integer", default: "500000", labels: labels("Face count"), min: 40000, max: 1500000, step: 10000, options: [] },
    ],
  },
  operations: { generate: { unit: "model", base_credits: 116 } },
};
const pricing = defaultPricing();
pricing.models = [...pricing.models.filter((m) => m.modality !== "3d"), MODEL];
export const scenario = (extra = {}) => ({ ...account(500), pricing, ...extra });

export const GENERATED = /^\d+-[0-9a-f-]{36}__model-3d-(\d+)\.glb$/;
export const libraryOf = (folders) => path.join(appData(folders), "models-3d");
export const generatedEntries = (folders) => {
  const folder = libraryOf(folders);
  return existsSync(folder) ? readdirSync(folder).filter((name) => GENERATED.test(name)) : [];
};

export const panel = "[data-slot=model-generation-panel]";
export const buttonState = (driver) =>
  driver.executeScript(`const b = document.querySelector('[data-generate-3d]'); return b ? { disabled: b.disabled, text: b.textContent } : null;`);
export const alertText = (driver) => driver.executeScript(`return document.querySelector('${panel} [role=alert]')?.textContent ?? null`);
export const shownModel = (driver) => driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent ?? null");
export const detailsText = (driver) => driver.executeScript("return document.querySelector('[data-testid=model-details]')?.innerText ?? null");

export async function openPanel(driver, texts) {
  await clickText(driver, texts.threeD.title, '[data-sidebar="menu-button"]');
  await until(() => driver.executeScript(`return !!document.querySelector('${panel} textarea')`), "the 3D generation panel");
}

export async function typePrompt(driver, text) {
  await (await driver.findElement({ css: `${panel} textarea` })).sendKeys(text);
}

// Presses Generate once it can be pressed (the catalogue and the account have arrived).
export async function generate(driver) {
  await until(async () => (await buttonState(driver))?.disabled === false, "the generate button", 60_000);
  await clickCss(driver, "[data-generate-3d]");
}

export const submits = (server) => server.journal().filter((r) => r.method === "POST" && r.path === "/jobs" && r.status === 200);

export async function releaseJob(server, jobId) {
  const answer = await fetch(`${server.control}/jobs/${jobId}`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ statuses: ["done"] }),
  });
  assert.equal(answer.status, 200);
}


// The program on fresh folders with `settings`, the account's key in the keyring, pointed at
// the stand-in.
export async function startProgram(standIn, settings) {
  keyring.clear();
  keyring.store(KEY);
  const { folders } = galleryFolders(settings);
  const program = await launch({ folders, env: standIn.env });
  await waitForPage(program.driver);
  return { program, folders, driver: program.driver };
}

// One program in English with the panel open, against its own stand-in, for the tests of the
// enclosing suite: `suite.standIn`, `suite.program`, `suite.folders` and `suite.driver` are set
// once it has started; `suite.jobEnded()` waits until the panel is ready for the next job.
export function panelProgram(english) {
  const suite = {
    jobEnded: () => until(async () => (await buttonState(suite.driver))?.text === english.threeD.generate, "the job to end", 120_000),
  };
  before(async () => {
    suite.standIn = await startApiStandIn(scenario());
    Object.assign(suite, await startProgram(suite.standIn, { language: "en", theme: "light" }));
    await openPanel(suite.driver, english);
  });
  after(async () => {
    if (suite.program) await quit(suite.program);
    await suite.standIn?.server.close();
    keyring.clear();
  });
  return suite;
}
