// The model gate of the program itself, which has no download source for any model: with an
// empty models folder it says so, naming the file and the models folder in force; once the
// file is copied there, the gate checks again when the window regains the focus and lets the
// view through. (The gate's own button is covered by upscale_model_download.test.mjs.)
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { appData, launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import { makeStandInModels } from "./model-server.mjs";
import { openTool } from "./tool-views.mjs";

const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
const FILE = "background-remover-fast.bin";

const gate = (driver) =>
  driver.executeScript(`
    const controls = document.querySelector('[data-slot="model-gate"] [data-slot="model-file-controls"]');
    return {
      status: controls?.dataset.status ?? null,
      lines: controls ? [...controls.querySelectorAll("p")].map((p) => p.textContent) : [],
      buttons: controls ? [...controls.querySelectorAll("button")].map((b) => b.textContent.trim()) : [],
      dropZone: !!document.querySelector('[aria-label="${en.common.openAnImage}"]'),
    };`);

// The window regains the focus, as when the user comes back from the file manager. Under the
// test display's window manager a minimised window does not take the page's focus away, so
// the page is told as the webview tells it.
const refocus = (driver) => driver.executeScript(`window.dispatchEvent(new FocusEvent("focus"))`);

describe("the model gate without a download source", () => {
  let program;
  let models;

  before(async () => {
    const folders = privateFolders();
    writeSettings(folders, { language: "en", theme: "light" });
    models = path.join(appData(folders), "models");
    program = await launch({ folders });
    await waitForPage(program.driver);
    await openTool(program.driver, en.tools["background-remover"].label, '[data-slot="model-gate"]');
  });
  after(async () => program?.quit());

  it("names the file and the models folder, and opens the tool once the file is there", async () => {
    const text = en.common.noDownloadSource.replace("{{file}}", FILE).replace("{{folder}}", models);
    const shown = await until(async () => {
      const now = await gate(program.driver);
      return now.status === "no-source" && now.lines.length > 0 && now;
    }, "the gate without a source");
    assert.deepEqual([shown.lines, shown.buttons], [[text], [en.personalPresetLoader.retry]]);
    await screenshot(program.driver, "model-gate-no-source-light");

    const made = mkdtempSync(path.join(tmpdir(), "korvane-e2e-models-"));
    makeStandInModels(made);
    mkdirSync(models, { recursive: true });
    copyFileSync(path.join(made, FILE), path.join(models, FILE));
    await refocus(program.driver);
    await until(async () => (await gate(program.driver)).dropZone, "the tool's drop zone");
  });
});
