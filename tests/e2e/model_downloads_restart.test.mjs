// The model downloads dialog across a restart: the default tier chosen in the background
// remover's table is stored and shown again. The stand-in models lie in the models folder
// (all but the quality files of the object detector and the depth estimator), so the rows
// need no download source. Screenshots of the dialog in dark and Persian land next to the
// binary.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import { placeStandInModels } from "./model-server.mjs";
import {
  clickCss,
  clickText,
  english as en,
  openSettings,
  persian as fa,
  storedSettings,
} from "./settings-page.mjs";

describe("the model downloads dialog across a restart", () => {
  let folders;
  let program;
  let driver;

  const dialogOpen = () => driver.executeScript(`return !!document.querySelector('[data-slot="model-downloads-dialog"]')`);
  const text = (css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css);
  const rowsChecked = () =>
    until(() =>
      driver.executeScript(
        `const rows = [...document.querySelectorAll('[data-slot="model-status-row"]')]; return rows.length > 0 && rows.every((r) => r.dataset.present);`,
      ),
      "the rows' checks",
    );

  async function openDialog(settingsLabel, buttonLabel) {
    await openSettings(driver, settingsLabel);
    await clickText(driver, buttonLabel);
    await until(dialogOpen, "the dialog");
  }

  async function closeDialog() {
    await driver.actions().sendKeys("\uE00C").perform(); // Escape
    await until(async () => !(await dialogOpen()), "the dialog to close");
  }

  before(async () => {
    folders = privateFolders();
    const models = placeStandInModels(folders, ["object-detect-quality.bin", "depth-estimator-quality.bin"]);
    assert.equal(readdirSync(models).length, 10);
    writeSettings(folders, { language: "en", theme: "light" });
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
    await openDialog(en.appSidebar.settings, en.settingsView.manageModelDownloads);
  });
  after(async () => program?.quit());

  it("stores the quality tier chosen in the background remover's table across a restart", async () => {
    const tool = en.tools["background-remover"].label;
    await clickText(driver, tool, '[data-slot="model-tools"] button');
    await clickText(driver, en.common.quality, '[data-slot="tier-pane"] tbody td');
    await until(() => storedSettings(folders)?.backgroundRemoverDefaultTier === "quality", "the stored tier");

    await program.quit();
    await program.exitCode();
    assert.equal(storedSettings(folders).backgroundRemoverDefaultTier, "quality");
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
    await openDialog(en.appSidebar.settings, en.settingsView.manageModelDownloads);
    await clickText(driver, tool, '[data-slot="model-tools"] button');
    await until(async () =>
      (await text('[data-slot="tier-pane"] tr[data-selected="true"] td:nth-child(2)')) === en.common.quality,
      "the chosen row",
    );
  });

  it("screenshots of the dialog in dark and Persian", async () => {
    // The theme and the language are set on the settings page behind the dialog.
    await closeDialog();
    await clickText(driver, en.settingsView.theme.dark, '[data-slot="settings-theme"] [role="radio"]');
    await clickText(driver, en.settingsView.manageModelDownloads);
    await until(dialogOpen, "the dialog");
    await rowsChecked();
    await screenshot(driver, "model-downloads-dark");
    await closeDialog();
    await clickText(driver, en.settingsView.theme.light, '[data-slot="settings-theme"] [role="radio"]');
    await clickCss(driver, '[data-slot="settings-language"] [data-slot="select-trigger"]');
    await clickText(driver, "فارسی", '[role="option"]');
    await until(() => driver.executeScript(`return document.documentElement.dir === "rtl"`), "right to left");
    await clickText(driver, fa.settingsView.manageModelDownloads);
    await until(async () => (await text('[data-slot="model-downloads-dialog"] h2')) === fa.manageModelsDialog.title, "the Persian dialog");
    await rowsChecked();
    await screenshot(driver, "model-downloads-fa");
  });
});
