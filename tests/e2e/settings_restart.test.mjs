// The settings page's choices that must survive a restart: a key recorded in the shortcuts
// dialog, and the language and the theme. Screenshots of the page in dark and Persian land
// next to the binary.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import {
  clickCss,
  clickElement,
  clickText,
  english as en,
  openSettings,
  persian as fa,
  storedSettings,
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
    const binding = await until(() => driver.executeScript(`return document.querySelector('[data-action="zoomIn"] button')`), "the shortcut editor");
    const before = await binding.getText();
    await clickElement(binding);
    await until(async () => (await binding.getText()) === en.shortcuts.pressAKey, "recording");
    await driver.actions().sendKeys("k").perform();
    await until(async () => (await binding.getText()) !== en.shortcuts.pressAKey, "the new binding");
    const recorded = await binding.getText();
    assert.notEqual(recorded, before);
    await until(() => storedSettings(folders)?.shortcuts?.zoomIn === "k" || storedSettings(folders)?.shortcuts?.zoomIn === "K", "the stored binding");

    await restart();
    await openSettings(driver, en.appSidebar.settings);
    await clickText(driver, en.shortcuts.groups.open);
    await until(async () => (await text('[data-action="zoomIn"] button')) === recorded, "the kept binding");
    await driver.actions().sendKeys("\uE00C").perform(); // Escape closes the dialog
    await until(async () => !(await driver.executeScript(`return !!document.querySelector('[role="dialog"]')`)), "the dialog to close");
  });

  it("Persian turns the page right to left and dark sets the theme; both survive a restart", async () => {
    await clickCss(driver, '[data-slot="settings-language"] [data-slot="select-trigger"]');
    await clickText(driver, "فارسی", '[role="option"]');
    await until(() => driver.executeScript(`return document.documentElement.dir === "rtl"`), "right to left");
    await until(async () => (await text('[data-slot="settings-view"] h1')) === fa.settingsView.title, "the Persian title");
    await clickText(driver, fa.settingsView.theme.dark, '[data-slot="settings-theme"] [role="radio"]');
    await until(() => driver.executeScript(`return document.documentElement.classList.contains("dark")`), "the dark theme");
    await until(() => storedSettings(folders)?.theme === "dark" && storedSettings(folders)?.language === "fa", "the stored choices");
    await screenshot(driver, "settings-dark-fa");

    await restart();
    assert.equal(await driver.executeScript(`return document.documentElement.dir`), "rtl");
    assert.equal(await driver.executeScript(`return document.documentElement.classList.contains("dark")`), true);
    await openSettings(driver, fa.appSidebar.settings);
    await until(async () => (await text('[data-slot="settings-view"] h1')) === fa.settingsView.title, "the Persian title");
    await clickText(driver, fa.settingsView.theme.light, '[data-slot="settings-theme"] [role="radio"]');
    await until(() => driver.executeScript(`return !document.documentElement.classList.contains("dark")`), "the light theme");
    await screenshot(driver, "settings-fa");
    await clickText(driver, fa.settingsView.theme.dark, '[data-slot="settings-theme"] [role="radio"]');
    await clickCss(driver, '[data-slot="settings-language"] [data-slot="select-trigger"]');
    await clickText(driver, "English", '[role="option"]');
    await until(() => driver.executeScript(`return document.documentElement.dir === "ltr"`), "left to right");
    await screenshot(driver, "settings-dark");
  });
});
