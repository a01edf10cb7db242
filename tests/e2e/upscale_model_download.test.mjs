// The upscale view's gate in front of a missing model. The program itself has no download
// source for it: the gate says so, names the file and the models folder, and checks again on
// its button once the file is there. The test build, whose catalogue names the loopback model server, downloads
// it: the bar and the sizes while it runs, Pause and Resume, a pause when the view is left
// half-way that keeps the partial file, and the download resumed with a range request once the
// view is open again, after which the gate lets the view through.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { appData, invokeInPage, launch, privateFolders, screenshot, testCatalogueBinary, until, waitForPage, writeSettings } from "./harness.mjs";
import { makeStandInModels, placeStandInModels, serveStandInModels } from "./model-server.mjs";
import { clickButton, openTool } from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const FILE = "upscaler-restore.bin";
const SIZES = /^\d+\.\d MB \/ \d+\.\d MB$/;
// Four bytes every 250 ms: the stand-in takes about ten seconds, long enough to act half-way.
const SLOW = { chunkBytes: 4, delayMs: 250 };

// The gate's block for the file, as the user sees it.
const block = (driver) =>
  driver.executeScript(`
    const gate = document.querySelector('[data-slot="model-gate"]');
    const controls = gate?.querySelector('[data-slot="model-file-controls"]');
    const bar = controls?.querySelector('[data-slot="progress"]');
    return {
      gate: gate?.dataset.status ?? null,
      status: controls?.dataset.status ?? null,
      title: controls?.querySelector("h3")?.textContent ?? null,
      lines: controls ? [...controls.querySelectorAll("p")].map((p) => p.textContent) : [],
      buttons: controls ? [...controls.querySelectorAll("button")].map((b) => b.textContent.trim()) : [],
      percent: bar ? Number(bar.getAttribute("aria-valuenow")) : null,
      dropZone: !!document.querySelector('[aria-label="${en.common.openAnImage}"]'),
    };`);

describe("the upscale view without the Restore model", () => {
  let program;
  let driver;
  let folders;
  let made;

  before(async () => {
    folders = privateFolders();
    made = mkdtempSync(path.join(tmpdir(), "korvane-e2e-models-"));
    makeStandInModels(made);
    placeStandInModels(folders, [FILE]);
    writeSettings(folders, { language: "en", theme: "dark" });
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
    await openTool(driver, en.tools.upscale.label);
  });
  after(async () => program?.quit());

  it("blocks with the Restore file only, which the program cannot download, and checks again on its button", async () => {
    await until(async () => (await block(driver)).dropZone, "the drop zone");
    await driver.executeScript(
      `[...document.querySelectorAll('[data-slot="switch-row"]')].find((row) => row.querySelector('label').textContent === "Restore").querySelector('[role="switch"]').click()`,
    );
    const missing = await until(async () => {
      const now = await block(driver);
      return now.status !== null && now.lines.length > 0 && now;
    }, "the gate");
    const models = path.join(appData(folders), "models");
    assert.deepEqual([missing.status, missing.title, missing.lines, missing.buttons], [
      "no-source",
      "Restore",
      [en.common.noDownloadSource.replace("{{file}}", FILE).replace("{{folder}}", models)],
      [en.personalPresetLoader.retry],
    ]);
    assert.equal(await driver.executeScript(`return document.querySelectorAll('[data-slot="model-file-controls"]').length`), 1);
    await screenshot(driver, "upscale-view-gate-dark");
    copyFileSync(path.join(made, FILE), path.join(models, FILE));
    await clickButton(driver, en.personalPresetLoader.retry, '[data-slot="model-file-controls"] button');
    await until(async () => (await block(driver)).dropZone, "the drop zone with Restore on");
  });
});

describe("the upscale view downloading a missing model in the test build", () => {
  let work;
  let served;
  let program;
  let driver;
  let models;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "korvane-upscale-download-"));
    served = await serveStandInModels(work);
    const folders = privateFolders();
    models = placeStandInModels(folders, [FILE]);
    writeSettings(folders, { language: "en", theme: "light", upscaleUseRestore: true });
    program = await launch({ folders, program: testCatalogueBinary, args: served.args });
    driver = program.driver;
    await waitForPage(driver);
    await openTool(driver, en.tools.upscale.label, '[data-slot="model-gate"][data-status="blocked"]');
  });
  after(async () => {
    await program?.quit();
    await served?.server.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const source = () => readFileSync(path.join(served.folder, FILE));
  const partFile = () => path.join(models, `${FILE}.part`);

  it("shows the bar and the sizes, pauses with them and resumes from the partial file", async () => {
    const missing = await block(driver);
    assert.deepEqual([missing.title, missing.lines, missing.buttons], [
      "Restore",
      [en.common.notDownloadedYet.replace("{{size}}", "82.3 MB")],
      [en.common.download],
    ]);
    served.server.setThrottle(SLOW);
    await clickButton(driver, en.common.download, '[data-slot="model-file-controls"] button');
    const running = await until(async () => {
      const now = await block(driver);
      return now.status === "downloading" && now.percent > 0 && SIZES.test(now.lines[0] ?? "") && now;
    }, "the bar with its sizes");
    assert.deepEqual(running.buttons, [en.common.pause, en.common.cancel]);
    await screenshot(driver, "upscale-view-download-light");

    await clickButton(driver, en.common.pause, '[data-slot="model-file-controls"] button');
    const paused = await until(async () => {
      const now = await block(driver);
      return now.status === "paused" && now;
    }, "the paused block");
    assert.match(paused.lines[0], new RegExp(`^${en.common.paused} — \\d+\\.\\d MB / \\d+\\.\\d MB$`));
    assert.deepEqual(paused.buttons, [en.common.resume, en.common.cancel]);
    const kept = statSync(partFile()).size;
    assert.ok(kept > 0 && kept < source().length, `the partial file holds ${kept} of ${source().length} bytes`);

    await clickButton(driver, en.common.resume, '[data-slot="model-file-controls"] button');
    await until(async () => {
      const now = await block(driver);
      return now.status === "downloading" && now.percent > (kept / source().length) * 100;
    }, "the download to go on");
    const resumed = served.server.downloads(FILE).at(-1);
    assert.deepEqual([resumed.range, resumed.status], [`bytes=${kept}-`, 206]);
  });

  it("pauses on leaving the view, keeps the partial file and resumes it with a range request on return", async () => {
    const running = served.server.downloads(FILE).at(-1);
    await openTool(driver, en.tools.compare.label, '[data-slot="comparison-view"]');
    // The program drops the connection half-way through the body, and then lets go of the
    // download (a pause sent now finds nothing to pause).
    await until(() => running.closed, "the download to stop");
    const asked = source().length - Number(/^bytes=(\d+)-$/.exec(running.range)[1]);
    assert.ok(running.sent < asked, `the server sent ${running.sent} of ${asked} bytes`);
    await until(async () => (await invokeInPage(driver, "pause_model_download", { filename: FILE })).error === "not_in_progress", "the download to end");
    assert.equal(existsSync(path.join(models, FILE)), false);
    const kept = readFileSync(partFile());
    assert.ok(kept.length > 0 && kept.length < source().length, `the partial file holds ${kept.length} of ${source().length} bytes`);
    assert.ok(kept.equals(source().subarray(0, kept.length)));
    const requestsBefore = served.server.downloads(FILE).length;

    served.server.setThrottle(null);
    await openTool(driver, en.tools.upscale.label, '[data-slot="model-gate"][data-status="blocked"]');
    const missing = await until(async () => {
      const now = await block(driver);
      return now.status === "missing" && now;
    }, "the missing block");
    assert.deepEqual(missing.buttons, [en.common.download]);
    await clickButton(driver, en.common.download, '[data-slot="model-file-controls"] button');
    await until(async () => {
      const now = await block(driver);
      return now.gate === null && now.dropZone;
    }, "the gate to open");

    const downloads = served.server.downloads(FILE).slice(requestsBefore);
    assert.deepEqual(downloads.map((r) => [r.range, r.status]), [[`bytes=${kept.length}-`, 206]]);
    assert.ok(readFileSync(path.join(models, FILE)).equals(source()));
    assert.equal(existsSync(partFile()), false);
  });
});
