// The model downloads dialog in the test build, whose catalogue names the loopback model
// server: present and missing rows, a model removed from disk,
// the models folder moved and reset with its files, a move to a file refused, and a download
// watched to the end while a move is refused beside it. A screenshot of the dialog in light
// lands next to the binary; model_downloads_restart.test.mjs keeps the chosen tier across a
// restart and takes the dark and Persian ones.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { activeWindowName, answerDialog } from "./native-dialog.mjs";
import { appData, invokeInPage, isolated, launch, privateFolders, screenshot, testCatalogueBinary, until, waitForPage, writeSettings } from "./harness.mjs";
import { makeStandInModels, startModelServer, writeCatalogue } from "./model-server.mjs";
import { clickCss, clickText, english as en, openSettings } from "./settings-page.mjs";

const ALL = [
  "object-detect-fast.bin",
  "object-detect-quality.bin",
  "background-remover-fast.bin",
  "background-remover-quality.bin",
  "depth-estimator-fast.bin",
  "depth-estimator-quality.bin",
  "upscaler-standard.bin",
  "upscaler-standard-alt.bin",
  "upscaler-cleanup.bin",
  "upscaler-cleanup-alt.bin",
  "upscaler-restore.bin",
  "upscaler-sharpen.bin",
];
// Not placed in the models folder; the first is not served either.
const UNSERVED = "object-detect-quality.bin";
const DOWNLOADABLE = "depth-estimator-quality.bin";

describe("the model downloads dialog", () => {
  let work;
  let served;
  let server;
  let catalogueFile;
  let folders;
  let program;
  let driver;
  let mainWindowName;
  let defaultModels;

  async function start() {
    program = await launch({ folders, program: testCatalogueBinary, args: [`--model-catalogue=${catalogueFile}`] });
    driver = program.driver;
    await waitForPage(driver);
    mainWindowName = await until(() => activeWindowName(), "the main window to have the focus");
    await openSettings(driver, en.appSidebar.settings);
    await clickText(driver, en.settingsView.manageModelDownloads);
    await until(() => driver.executeScript(`return !!document.querySelector('[data-slot="model-downloads-dialog"]')`), "the dialog");
  }

  const text = (css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css);
  const rowCss = (file) => `[data-slot="model-status-row"][data-file="${file}"]`;
  const rowState = (file) =>
    driver.executeScript(
      `const row = document.querySelector(arguments[0]);
       if (!row) return null;
       return {
         present: row.dataset.present ?? null,
         check: !!row.querySelector('[data-slot="model-present"]'),
         buttons: [...row.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent.trim()),
         alert: row.querySelector('[role="alert"]')?.textContent ?? null,
         size: row.querySelector("p.text-xs")?.textContent ?? null,
       };`,
      rowCss(file),
    );
  const selectTool = (label) => clickText(driver, label, '[data-slot="model-tools"] button');
  const folderShown = () => text('[data-slot="models-folder"]');
  const locationAlert = () => text('[data-slot="models-location"] [role="alert"]');
  const resetShown = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('[data-slot="models-location"] button')].some((b) => b.textContent.trim() === arguments[0])`,
      en.manageModelsDialog.storageLocation.resetToDefault,
    );
  const modelsIn = (folder) => (existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".bin")).sort() : []);

  // Records every text the location box's status line shows, however briefly.
  const watchStatus = () =>
    driver.executeScript(`
      window.__statusTexts = [];
      const box = document.querySelector('[data-slot="models-location"]');
      const note = () => { const s = box.querySelector('[role="status"]'); if (s) window.__statusTexts.push(s.textContent); };
      window.__statusObserver?.disconnect();
      window.__statusObserver = new MutationObserver(note);
      window.__statusObserver.observe(box, { subtree: true, childList: true, characterData: true });`);
  const statusTexts = () => driver.executeScript("return window.__statusTexts");

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "korvane-model-dialog-"));
    served = path.join(work, "served");
    mkdirSync(served);
    makeStandInModels(served);
    server = await startModelServer({ folder: served });
    catalogueFile = path.join(work, "catalogue.json");
    writeCatalogue(catalogueFile, server, served, ALL);
    folders = privateFolders();
    defaultModels = path.join(appData(folders), "models");
    mkdirSync(defaultModels, { recursive: true });
    for (const file of ALL) if (file !== UNSERVED && file !== DOWNLOADABLE) copyFileSync(path.join(served, file), path.join(defaultModels, file));
    unlinkSync(path.join(served, UNSERVED));
    writeSettings(folders, { language: "en", theme: "light" });
    await start();
  });
  after(async () => {
    await program?.quit();
    await server?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("shows present rows with the check and their remove button, and a missing row's failed download", async () => {
    await until(async () => (await rowState("object-detect-fast.bin"))?.present === "true", "the fast row");
    const fast = await rowState("object-detect-fast.bin");
    assert.equal(fast.check, true);
    assert.deepEqual(fast.buttons, ["Remove Fast"]);
    await until(async () => (await rowState(UNSERVED))?.present === "false", "the quality row");
    await clickText(driver, en.common.download, `${rowCss(UNSERVED)} button`);
    await until(async () => (await rowState(UNSERVED))?.alert !== null, "the failure");
    assert.equal((await rowState(UNSERVED)).alert, en.backendErrors.downloadUnavailable);
    assert.equal(await folderShown(), defaultModels);
    assert.equal(await resetShown(), false);
    await screenshot(driver, "model-downloads-light");
  });

  it("removes a finished model from disk", async () => {
    const file = "background-remover-fast.bin";
    await selectTool(en.tools["background-remover"].label);
    await until(async () => (await rowState(file))?.present === "true", "the row");
    await clickCss(driver, `${rowCss(file)} button[aria-label="${en.modelStatusRow.remove.replace("{{label}}", isolated(en.common.fast))}"]`);
    await until(async () => (await rowState(file))?.buttons.includes(en.common.download), "the download offer");
    assert.equal(existsSync(path.join(defaultModels, file)), false);
    assert.deepEqual(await invokeInPage(driver, "check_model_exists", { filename: file }), { ok: false, raw: "1false" });
  });

  it("moves the models to an empty folder with progress, and back to the default", async () => {
    const destination = path.join(folders.root, "moved-models");
    mkdirSync(destination);
    const before = modelsIn(defaultModels);
    await watchStatus();
    await clickText(driver, en.settingsView.galleryFolder.browse, '[data-slot="models-location"] button');
    await answerDialog(mainWindowName, destination, { location: true });
    await until(async () => (await folderShown()) === destination, "the new folder");
    // The files move faster than the page draws, so which file numbers get drawn varies (on a
    // busy machine none may be, only the start): the status shows while moving, and each drawn
    // file number counts from 1 to the number of files.
    const shown = await statusTexts();
    assert.ok(shown.length > 0, "no status while moving");
    const numbers = shown.map((s) => /^Moving files… \((\d+)\/(\d+)\): \S+\.bin$/.exec(s));
    assert.ok(shown.every((text, i) => text === en.common.starting || numbers[i]), JSON.stringify(shown));
    for (const [, current, total] of numbers.filter(Boolean)) {
      assert.equal(Number(total), before.length);
      assert.ok(Number(current) >= 1 && Number(current) <= before.length, JSON.stringify(shown));
    }
    assert.deepEqual(modelsIn(destination), before);
    assert.deepEqual(modelsIn(defaultModels), []);
    assert.equal(JSON.parse(readFileSync(path.join(appData(folders), "models-location.json"), "utf8")).path, destination);
    assert.equal(await resetShown(), true);

    await clickText(driver, en.manageModelsDialog.storageLocation.resetToDefault, '[data-slot="models-location"] button');
    await until(async () => (await folderShown()) === defaultModels, "the default folder");
    await until(async () => !(await resetShown()), "the reset button to go");
    assert.deepEqual(modelsIn(defaultModels), before);
  });

  it("refuses a move to a file and leaves the folder and every model where they were", async () => {
    // The folder chooser answers folders only, so the command is sent as Browse would send it.
    const blocker = path.join(folders.root, "not-a-folder");
    writeFileSync(blocker, "x");
    const before = modelsIn(defaultModels);
    const location = readFileSync(path.join(appData(folders), "models-location.json"), "utf8");
    assert.deepEqual(await invokeInPage(driver, "set_models_directory", { newPath: blocker }), { error: "storage_error" });
    assert.deepEqual(modelsIn(defaultModels), before);
    assert.equal(readFileSync(blocker, "utf8"), "x");
    assert.equal(readFileSync(path.join(appData(folders), "models-location.json"), "utf8"), location);
    assert.deepEqual((await invokeInPage(driver, "get_models_directory")).ok, defaultModels);
  });

  it("downloads a row with its progress, while a move beside it is refused as busy", async () => {
    server.setThrottle({ chunkBytes: 8, delayMs: 250 });
    await selectTool(en.tools["depth-map-generator"].label);
    await until(async () => (await rowState(DOWNLOADABLE))?.present === "false", "the missing row");
    await clickText(driver, en.common.download, `${rowCss(DOWNLOADABLE)} button`);
    await until(async () => / — \d+\.\d MB \/ \d+\.\d MB$/.test((await rowState(DOWNLOADABLE))?.size ?? ""), "the progress");

    const destination = path.join(folders.root, "while-downloading");
    mkdirSync(destination);
    await clickText(driver, en.settingsView.galleryFolder.browse, '[data-slot="models-location"] button');
    await answerDialog(mainWindowName, destination, { location: true });
    await until(async () => (await locationAlert()) === en.backendErrors.busy, "the busy text");
    assert.equal(await folderShown(), defaultModels);

    server.setThrottle(null);
    await until(async () => (await rowState(DOWNLOADABLE))?.check === true, "the finished row", 60_000);
    assert.deepEqual(readFileSync(path.join(defaultModels, DOWNLOADABLE)), readFileSync(path.join(served, DOWNLOADABLE)));
  });
});
