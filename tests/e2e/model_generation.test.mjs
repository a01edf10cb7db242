// The 3D generation panel of the 3D view in the real program, against the stand-in API server
// offering one 3D model whose jobs return a cube: a text prompt passes through the stage texts
// to a "model-3d-<ms>.glb" library entry with its "generated" record, shown in the viewer, and
// a completed activity entry (in English light and dark and in Persian, with screenshots of
// the panel while the job runs and with the result); Geometry mode sends no PBR materials; a
// result that is not a GLB keeps the pending job; a 20000 × 20000 source image ends in an
// outcome the panel shows, with the program still answering.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { hugePng } from "../fixtures/make_glb.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { appData, invokeInPage, launch, screenshot, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { KEY, account, activityEntries, galleryFolders, pendingJobs, quit } from "./image-generation-steps.mjs";
import { clickCss, clickText, english, persian } from "./settings-page.mjs";
import { recordTexts, recordedTexts } from "./tool-views.mjs";

const MODEL_ID = "stand-in/hunyuan-3d";
const MODEL_NAME = "Stand-in Hunyuan 3D";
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
const scenario = (extra = {}) => ({ ...account(500), pricing, ...extra });

const GENERATED = /^\d+-[0-9a-f-]{36}__model-3d-(\d+)\.glb$/;
const libraryOf = (folders) => path.join(appData(folders), "models-3d");
const generatedEntries = (folders) => {
  const folder = libraryOf(folders);
  return existsSync(folder) ? readdirSync(folder).filter((name) => GENERATED.test(name)) : [];
};

const panel = "[data-slot=model-generation-panel]";
const buttonState = (driver) =>
  driver.executeScript(`const b = document.querySelector('[data-generate-3d]'); return b ? { disabled: b.disabled, text: b.textContent } : null;`);
const alertText = (driver) => driver.executeScript(`return document.querySelector('${panel} [role=alert]')?.textContent ?? null`);
const shownModel = (driver) => driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent ?? null");
const detailsText = (driver) => driver.executeScript("return document.querySelector('[data-testid=model-details]')?.innerText ?? null");

async function openPanel(driver, texts) {
  await clickText(driver, texts.threeD.title, '[data-sidebar="menu-button"]');
  await until(() => driver.executeScript(`return !!document.querySelector('${panel} textarea')`), "the 3D generation panel");
}

async function typePrompt(driver, text) {
  await (await driver.findElement({ css: `${panel} textarea` })).sendKeys(text);
}

// Presses Generate once it can be pressed (the catalogue and the account have arrived).
async function generate(driver) {
  await until(async () => (await buttonState(driver))?.disabled === false, "the generate button", 60_000);
  await clickCss(driver, "[data-generate-3d]");
}

const submits = (server) => server.journal().filter((r) => r.method === "POST" && r.path === "/jobs" && r.status === 200);

async function releaseJob(server, jobId) {
  const answer = await fetch(`${server.control}/jobs/${jobId}`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ statuses: ["done"] }),
  });
  assert.equal(answer.status, 200);
}

describe("3D generation from a text prompt", () => {
  let standIn;
  const programs = [];
  before(async () => {
    standIn = await startApiStandIn(scenario());
  });
  after(async () => {
    for (const program of programs) await quit(program);
    await standIn?.server.close();
    keyring.clear();
  });

  for (const look of [
    { name: "en-light", settings: { language: "en", theme: "light" }, texts: english },
    { name: "en-dark", settings: { language: "en", theme: "dark" }, texts: english },
    { name: "fa", settings: { language: "fa", theme: "light" }, texts: persian },
  ]) {
    it(`saves the generated model to the library with its record and shows it (${look.name})`, async () => {
      // The job stays "pending" until the case lets it finish, so the running panel can be seen.
      standIn.server.setScenario(scenario({ jobs: [{ model: MODEL_ID, statuses: ["pending"] }] }));
      keyring.clear();
      keyring.store(KEY);
      const { folders } = galleryFolders(look.settings);
      const program = await launch({ folders, env: standIn.env });
      programs.push(program);
      const { driver } = program;
      const t = look.texts.threeD;
      await waitForPage(driver);
      await openPanel(driver, look.texts);
      await typePrompt(driver, "  a weathered wooden chair ");
      await recordTexts(driver, "[data-generate-3d]");
      await generate(driver);

      const [submit] = await until(() => submits(standIn.server).length === 1 && submits(standIn.server), "the job's submit");
      const jobId = submit.headers["x-job-id"];
      await until(async () => (await buttonState(driver))?.text === t.generating, "the running stage");
      await until(() => driver.executeScript("return !!document.querySelector('[data-generation-overlay=generating]')"), "the progress overlay");
      assert.ok(await driver.executeScript(`return document.querySelector('${panel} fieldset').disabled`), "the form is closed while the job runs");
      const pending = await until(() => pendingJobs(folders)?.find((job) => job.jobId === jobId), "the remembered job");
      assert.equal(pending.modality, "3d");
      assert.equal(pending.metadata.model, MODEL_ID);
      assert.equal(pending.metadata.name, `model-3d-${pending.submittedAt}.glb`);
      await screenshot(driver, `model-generation-running-${look.name}`);

      await releaseJob(standIn.server, jobId);
      const [entry] = await until(() => generatedEntries(folders).length === 1 && generatedEntries(folders), "the library entry", 60_000);
      assert.ok(entry.endsWith(`__${pending.metadata.name}`), `${entry} is saved under the remembered name`);
      const metadataFile = path.join(libraryOf(folders), "metadata", `${entry}.json`);
      await until(() => existsSync(metadataFile), "its record");
      const record = JSON.parse(readFileSync(metadataFile, "utf8"));
      assert.deepEqual(
        { source: record.source, model: record.model, prompt: record.prompt, inputMode: record.inputMode, parameters: record.parameters },
        {
          source: "generated",
          model: MODEL_NAME,
          prompt: "a weathered wooden chair",
          inputMode: "text",
          parameters: { generate_type: "Normal", enable_pbr: "true", face_count: "500000" },
        },
      );
      assert.equal(typeof record.createdAt, "number");

      await until(async () => (await shownModel(driver)) === pending.metadata.name, "the generated model in the viewer");
      const details = await until(() => detailsText(driver), "its details");
      assert.match(details, new RegExp(`${t.triangles}\\s+(12|۱۲)`));
      await until(() => activityEntries(folders).find((e) => e.id === jobId && e.status === "completed"), "the completed activity entry");
      assert.deepEqual(
        (({ operation, modelId, saveState }) => ({ operation, modelId, saveState }))(activityEntries(folders).find((e) => e.id === jobId)),
        { operation: "3d-generation", modelId: MODEL_ID, saveState: "saved" },
      );
      await until(() => pendingJobs(folders)?.length === 0, "the job forgotten");

      // Every stage the button named, in order, then the plain label again.
      const stageTexts = [t.uploading, t.generating, t.downloading, look.texts.generationOverlay.stages.saving];
      const seen = (await recordedTexts(driver)).filter((text) => stageTexts.includes(text));
      assert.deepEqual(seen, [...seen].sort((a, b) => stageTexts.indexOf(a) - stageTexts.indexOf(b)));
      assert.ok(seen.includes(t.generating) && seen.includes(stageTexts[3]), `stages seen: ${seen}`);
      await until(async () => (await buttonState(driver))?.text === t.generate, "the button's label back");
      await screenshot(driver, `model-generation-${look.name}`);
    });
  }
});

describe("3D generation cases", () => {
  let standIn;
  let program;
  let driver;
  let folders;
  before(async () => {
    standIn = await startApiStandIn(scenario());
    keyring.clear();
    keyring.store(KEY);
    ({ folders } = galleryFolders({ language: "en", theme: "light" }));
    program = await launch({ folders, env: standIn.env });
    driver = program.driver;
    await waitForPage(driver);
    await openPanel(driver, english);
  });
  after(async () => {
    if (program) await quit(program);
    await standIn?.server.close();
    keyring.clear();
  });

  const jobEnded = () => until(async () => (await buttonState(driver))?.text === english.threeD.generate, "the job to end", 120_000);

  it("Geometry mode sends and stores enable_pbr false", async () => {
    standIn.server.setScenario(scenario());
    const before = generatedEntries(folders).length;
    await clickCss(driver, `${panel} #model-parameter-generate_type`);
    await clickText(driver, "Geometry only", "[role=option]");
    await until(
      () => driver.executeScript(`const pbr = document.querySelector('${panel} #model-parameter-enable_pbr'); return pbr.disabled && pbr.textContent === 'Base texture only';`),
      "the PBR control disabled at base texture only",
    );
    await typePrompt(driver, "a vase");
    await generate(driver);
    await until(() => generatedEntries(folders).length === before + 1, "the library entry", 60_000);
    await jobEnded();
    const [submit] = submits(standIn.server);
    const params = JSON.parse(submit.multipart.find((field) => field.name === "params").value);
    assert.deepEqual(params, { generate_type: "Geometry", enable_pbr: "false", face_count: "500000" });
    const newest = generatedEntries(folders).sort().at(-1);
    const record = JSON.parse(readFileSync(path.join(libraryOf(folders), "metadata", `${newest}.json`), "utf8"));
    assert.equal(record.parameters.enable_pbr, "false");
  });

  it("a result that is not a GLB keeps the pending job for recovery", async () => {
    standIn.server.setScenario(
      scenario({ jobs: [{ model: MODEL_ID, result: { type: "model/gltf-binary", body: "<html>this is not a model</html>" } }] }),
    );
    const before = generatedEntries(folders).length;
    await typePrompt(driver, " again");
    await generate(driver);
    assert.equal(await until(() => alertText(driver), "the panel's error", 60_000), english.threeD.invalid);
    const [submit] = await until(() => submits(standIn.server).length === 1 && submits(standIn.server), "the job's submit");
    const jobId = submit.headers["x-job-id"];
    const kept = await until(() => pendingJobs(folders)?.find((job) => job.jobId === jobId), "the kept pending job");
    assert.match(kept.metadata.name, /^model-3d-\d+\.glb$/);
    await until(() => activityEntries(folders).find((e) => e.id === jobId && e.status === "recovering"), "the activity entry awaiting recovery");
    assert.equal(generatedEntries(folders).length, before);
  });

  it("a 20000 × 20000 source image ends in an outcome the panel shows, and the program keeps answering", async () => {
    standIn.server.setScenario(scenario());
    const before = generatedEntries(folders).length;
    await clickText(driver, english.threeD.imageInput, "[role=radio]");
    await until(() => driver.executeScript("return !!document.querySelector('[data-testid=model-source-input]')"), "the image chooser");
    await driver.executeScript(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], "huge.png", { type: "image/png" }));
       const input = document.querySelector('[data-testid=model-source-input]');
       input.files = transfer.files;
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
      hugePng(20000).toString("base64"),
    );
    await until(() => driver.executeScript("return document.querySelector('[data-testid=model-sources]')?.textContent === 'huge.png'"), "the chosen image");
    await generate(driver);
    const started = Date.now();
    const outcome = await until(
      async () => (generatedEntries(folders).length > before ? "saved" : await alertText(driver)),
      "a saved model or the panel's error",
      240_000,
    );
    await jobEnded();
    console.log(`the huge source ended as ${outcome} after ${Date.now() - started} ms`);
    assert.ok(outcome === "saved" || outcome.trim() !== "", `outcome: ${outcome}`);
    assert.ok((await invokeInPage(driver, "get_default_model_library_directory", {})).ok, "an invoke still answers");
    assert.equal((await buttonState(driver)).disabled, false, "the form is open for the next job");
  });
});
