// The settings page in the real program: its sections, a tool switched out of the sidebar,
// the region-capture hotkey switched off and on, the graphics card section on Linux, the log
// file saved through the GTK save dialog, a gallery folder refused for lying inside the 3D
// library, a library move confirmed and reset, and the about card. A screenshot of the page
// in light lands next to the binary; settings_restart.test.mjs keeps the settings that must
// survive a restart.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { activeWindowName, answerDialog, pressKeys } from "./native-dialog.mjs";
import { appData, invokeInPage, launch, privateFolders, screenshot, until, waitForPage, writeSettings } from "./harness.mjs";
import { clickCss, clickText, english as en, openSettings, storedSettings } from "./settings-page.mjs";

const SECTIONS = [
  "settings-gallery",
  "settings-model-library",
  "settings-blender",
  "settings-language",
  "settings-theme",
  "settings-hotkey",
  "settings-advanced-mode",
  "settings-visible-tools",
  "settings-gpu",
  "settings-shortcuts",
  "settings-local-models",
  "settings-logs",
  "settings-about",
];

describe("the settings page", () => {
  let folders;
  let program;
  let driver;
  let mainWindowName;
  let gallery;

  async function start() {
    program = await launch({ folders });
    driver = program.driver;
    await waitForPage(driver);
    mainWindowName = await until(() => activeWindowName(), "the main window to have the focus");
  }

  const text = (css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css);
  const sectionSwitch = (slot) =>
    driver.executeScript(
      `const s = document.querySelector('[data-slot="${slot}"] [role="switch"]'); return s && { checked: s.getAttribute("aria-checked"), disabled: s.disabled };`,
    );

  before(async () => {
    folders = privateFolders();
    gallery = path.join(folders.root, "Gallery");
    mkdirSync(gallery);
    writeSettings(folders, { language: "en", theme: "light", galleryFolder: gallery });
    await start();
    await openSettings(driver, en.appSidebar.settings);
  });
  after(async () => program?.quit());

  it("shows its sections in order, the GPU section's Linux texts with the switch disabled, and the version", async () => {
    const slots = await driver.executeScript(
      `return [...document.querySelectorAll('[data-slot="settings-view"] > div > section')].map((s) => s.dataset.slot)`,
    );
    assert.deepEqual(slots, SECTIONS);
    await until(async () => (await text('[data-slot="gpu-info"]')) !== en.gpuSettings.detecting, "the graphics card answer");
    assert.equal(await text('[data-slot="gpu-info"]'), en.gpuSettings.unavailable + en.gpuSettings.reason.not_windows);
    assert.deepEqual(await sectionSwitch("settings-gpu"), { checked: "false", disabled: true });
    await until(async () => (await text('[data-slot="about-product"]')) === "Korvane v1.9.5", "the version");
    await screenshot(driver, "settings-light");
  });

  it("switching a tool off removes its sidebar entry", async () => {
    const label = en.tools.compare.label;
    const sidebarHas = () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[data-sidebar="menu-sub-button"]')].some((e) => e.textContent.trim() === arguments[0])`,
        label,
      );
    // Unfold the image group so that its entries are in the document.
    await clickCss(driver, '[data-sidebar="menu-action"][aria-expanded="false"]').catch(() => undefined);
    await until(sidebarHas, "the comparison entry");
    await clickCss(driver, '[data-slot="settings-visible-tools"] [data-tool="compare"] [role="switch"]');
    await until(async () => !(await sidebarHas()), "the entry to leave the sidebar");
    assert.equal(storedSettings(folders).visibleTools.compare, false);
  });

  it("with the hotkey switched off Ctrl+Alt+R reaches the page and opens no overlay; switched on it opens one", async () => {
    const windows = async () => (await invokeInPage(driver, "plugin:window|get_all_windows")).ok;
    await driver.executeScript(
      `window.__chords = 0; window.addEventListener("keydown", (e) => { if (e.ctrlKey && e.altKey && e.key.toLowerCase() === "r") window.__chords++; });`,
    );
    await clickCss(driver, '[data-slot="settings-hotkey"] [role="switch"]');
    await until(() => storedSettings(folders)?.regionCaptureHotkeyEnabled === false, "the setting");
    // The release of the grab follows the setting through a command; the press that reaches the
    // page shows the grab is gone.
    await until(async () => {
      pressKeys("ctrl+alt+r");
      return (await driver.executeScript("return window.__chords")) > 0;
    }, "the chord to reach the page");
    assert.deepEqual(await windows(), ["main"]);

    await clickCss(driver, '[data-slot="settings-hotkey"] [role="switch"]');
    await until(() => storedSettings(folders)?.regionCaptureHotkeyEnabled === true, "the setting");
    await until(async () => {
      if ((await windows()).includes("capture-overlay")) return true;
      pressKeys("ctrl+alt+r");
      return false;
    }, "the overlay window");
    await invokeInPage(driver, "plugin:window|close", { label: "capture-overlay" });
    await until(async () => !(await windows()).includes("capture-overlay"), "the overlay to close");
  });

  it("saves the logs through the save dialog", async () => {
    const file = path.join(folders.root, "saved-logs.txt");
    await clickText(driver, en.collectLogs.save);
    await answerDialog(mainWindowName, file);
    await until(async () => (await text('[data-slot="settings-logs"] button')) === en.collectLogs.saved, "the saved state");
    assert.match(readFileSync(file, "utf8"), /--- session start: .* v1\.9\.5 ---/);
  });

  it("refuses a gallery folder inside the 3D library and keeps the old one", async () => {
    const inside = path.join(appData(folders), "models-3d", "inside");
    mkdirSync(inside, { recursive: true });
    await clickText(driver, en.settingsView.galleryFolder.browse, '[data-slot="settings-gallery"] button');
    await answerDialog(mainWindowName, inside, { location: true });
    await until(async () => (await text('[data-slot="settings-gallery"] [role="alert"]')) !== null, "the refusal");
    assert.equal(await text('[data-slot="settings-gallery"] [role="alert"]'), "The 3D model library must be separate from the Gallery folder");
    assert.equal(await text('[data-slot="settings-gallery"] [data-slot="folder-box"]'), gallery);
    assert.equal(storedSettings(folders).galleryFolder, gallery);
  });

  it("moves the 3D library to an empty folder after the confirmation, and resets it to the default", async () => {
    const destination = path.join(folders.root, "Library");
    mkdirSync(destination);
    await clickText(driver, en.settingsView.galleryFolder.browse, '[data-slot="settings-model-library"] button');
    await answerDialog(mainWindowName, destination, { location: true });
    await until(() => driver.executeScript(`return !!document.querySelector('[data-slot="library-move-dialog"]')`), "the confirmation");
    const summary = en.settingsView.modelLibrary.moveSummary.replace("{{count}}", "0").replace("{{size}}", "0 MB");
    assert.ok((await text('[data-slot="library-move-dialog"]')).includes(summary));
    await clickText(driver, en.settingsView.modelLibrary.move, '[data-slot="library-move-dialog"] button');
    await until(() => storedSettings(folders)?.modelLibraryFolder === destination, "the stored folder");
    assert.equal(await text('[data-slot="settings-model-library"] [data-slot="folder-box"]'), destination);

    await clickText(driver, en.settingsView.modelLibrary.reset, '[data-slot="settings-model-library"] button');
    await until(() => driver.executeScript(`return !!document.querySelector('[data-slot="library-move-dialog"]')`), "the confirmation");
    await clickText(driver, en.settingsView.modelLibrary.move, '[data-slot="library-move-dialog"] button');
    await until(() => storedSettings(folders)?.modelLibraryFolder === null, "the default folder");
    await until(async () =>
      driver.executeScript(
        `return ![...document.querySelectorAll('[data-slot="settings-model-library"] button')].some((b) => b.textContent.trim() === arguments[0])`,
        en.settingsView.modelLibrary.reset,
      ),
      "the reset button to go",
    );
    assert.ok(existsSync(path.join(appData(folders), "models-3d")));
  });
});
