// The settings page's choices that must survive a restart: a key recorded in the shortcuts
// dialog, and the language and the theme. Screenshots of the page in dark and Persian land
// next to the binary.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, privateFolders, waitForPage } from "./harness.mjs";
import {
  clickCss,
  clickElement,
  clickText,
  english as en,
  openSettings,
  persian as fa,
  screenshot,
  storedSettings,
  until,
  writeSettings,
} from "./settings-page.mjs";

describe("settings across a restart", () => {
  let folders;
  let program;
  let driver;

  async function start() {
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
  }

  async function restart() {
    await program.quit();
    await program.exitCode();
    await start();
  }

  const text = (css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css);

  before(async () => {
    folders = privateFolders();
    writeSettings(folders, { language: "en", theme: "light" });
    await start();
    await openSettings(driver, en.appSidebar.settings);
  });
  after(async () => program?.quit());

  it("opens the shortcuts dialog, and a key recorded for zoom in survives a restart", async () => {
    await clickText(driver, en.shortcuts.groups.open);
    const binding = await until("the shortcut editor", () => driver.executeScript(`return document.querySelector('[data-action="zoomIn"] button')`));
    const before = await binding.getText();
    await clickElement(binding);
    await until("recording", async () => (await binding.getText()) === en.shortcuts.pressAKey);
    await driver.actions().sendKeys("k").perform();
    await until("the new binding", async () => (await binding.getText()) !== en.shortcuts.pressAKey);
    const recorded = await binding.getText();
    assert.notEqual(recorded, before);
    await until("the stored binding", () => storedSettings(folders)?.shortcuts?.zoomIn === "k" || storedSettings(folders)?.shortcuts?.zoomIn === "K");

    await restart();
    await openSettings(driver, en.appSidebar.settings);
    await clickText(driver, en.shortcuts.groups.open);
    await until("the kept binding", async () => (await text('[data-action="zoomIn"] button')) === recorded);
    await driver.actions().sendKeys("\uE00C").perform(); // Escape closes the dialog
    await until("the dialog to close", async () => !(await driver.executeScript(`return !!document.querySelector('[role="dialog"]')`)));
  });

  it("Persian turns the page right to left and dark sets the theme; both survive a restart", async () => {
    await clickCss(driver, '[data-slot="settings-language"] [data-slot="select-trigger"]');
    await clickText(driver, "فارسی", '[role="option"]');
    await until("right to left", () => driver.executeScript(`return document.documentElement.dir === "rtl"`));
    await until("the Persian title", async () => (await text('[data-slot="settings-view"] h1')) === fa.settingsView.title);
    await clickText(driver, fa.settingsView.theme.dark, '[data-slot="settings-theme"] [role="radio"]');
    await until("the dark theme", () => driver.executeScript(`return document.documentElement.classList.contains("dark")`));
    await until("the stored choices", () => storedSettings(folders)?.theme === "dark" && storedSettings(folders)?.language === "fa");
    await screenshot(driver, "settings-dark-fa");

    await restart();
    assert.equal(await driver.executeScript(`return document.documentElement.dir`), "rtl");
    assert.equal(await driver.executeScript(`return document.documentElement.classList.contains("dark")`), true);
    await openSettings(driver, fa.appSidebar.settings);
    await until("the Persian title", async () => (await text('[data-slot="settings-view"] h1')) === fa.settingsView.title);
    await clickText(driver, fa.settingsView.theme.light, '[data-slot="settings-theme"] [role="radio"]');
    await until("the light theme", () => driver.executeScript(`return !document.documentElement.classList.contains("dark")`));
    await screenshot(driver, "settings-fa");
    await clickText(driver, fa.settingsView.theme.dark, '[data-slot="settings-theme"] [role="radio"]');
    await clickCss(driver, '[data-slot="settings-language"] [data-slot="select-trigger"]');
    await clickText(driver, "English", '[role="option"]');
    await until("left to right", () => driver.executeScript(`return document.documentElement.dir === "ltr"`));
    await screenshot(driver, "settings-dark");
  });
});
