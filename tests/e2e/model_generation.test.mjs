// The 3D generation panel of the 3D view in the real program, against the stand-in API server
// offering one 3D model whose jobs return a cube: a text prompt passes through the stage texts
// to a "model-3d-<ms>.glb" library entry with its "generated" record, shown in the viewer, and
// a completed activity entry (in English light and dark and in Persian, with screenshots of
// the panel while the job runs and with the result); Geometry mode sends no PBR materials; a
// result that is not a GLB keeps the pending job.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { keyring } from "./generation-job-steps.mjs";
import { screenshot, startApiStandIn, until } from "./harness.mjs";
import { activityEntries, pendingJobs, quit } from "./image-generation-steps.mjs";
import {
  MODEL_ID,
  MODEL_NAME,
  alertText,
  buttonState,
  detailsText,
  generate,
  generatedEntries,
  libraryOf,
  openPanel,
  panel,
  panelProgram,
  releaseJob,
  scenario,
  shownModel,
  startProgram,
  submits,
  typePrompt,
} from "./model-generation-steps.mjs";
import { clickCss, clickText, english, persian } from "./settings-page.mjs";
import { recordTexts, recordedTexts } from "./tool-views.mjs";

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
      const { program, folders, driver } = await startProgram(standIn, look.settings);
      programs.push(program);
      const t = look.texts.threeD;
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
  const suite = panelProgram(english);

  it("Geometry mode sends and stores enable_pbr false", async () => {
    const { standIn, folders, driver, jobEnded } = suite;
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
    const { standIn, folders, driver, jobEnded } = suite;
    standIn.server.setScenario(
      scenario({ jobs: [{ model: MODEL_ID, result: { type: "model/gltf-binary", body: "<html>this is not a model</html>" } }] }),
    );
    const before = generatedEntries(folders).length;
    await typePrompt(driver, " again");
    await generate(driver);
    assert.equal(await until(() => alertText(driver), "the panel's error", 60_000), english.threeD.generationFailed);
    const [submit] = await until(() => submits(standIn.server).length === 1 && submits(standIn.server), "the job's submit");
    const jobId = submit.headers["x-job-id"];
    const kept = await until(() => pendingJobs(folders)?.find((job) => job.jobId === jobId), "the kept pending job");
    assert.match(kept.metadata.name, /^model-3d-\d+\.glb$/);
    await until(() => activityEntries(folders).find((e) => e.id === jobId && e.status === "recovering"), "the activity entry awaiting recovery");
    assert.equal(generatedEntries(folders).length, before);
  });
});
