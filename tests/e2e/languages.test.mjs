// The real window in Arabic and in Russian: the language comes from the settings file written
// before the program starts, as a saved choice would. Each run checks the page's direction and
// language, that the sidebar shows the translated texts, and that no sidebar entry's text runs
// past its box. Screenshots of the expanded sidebar land next to the binary's build folder.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, it } from "node:test";
import { launch, privateFolders, waitForPage } from "./harness.mjs";

const shotsDir = path.join(path.dirname(process.env.KORVANE_BINARY ?? "../../build/korvane"), "e2e-screenshots");

// The settings store keeps its record as the JSON text of `{ state, version }` under its key.
function foldersWithLanguage(language) {
  const folders = privateFolders();
  const appData = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");
  mkdirSync(appData, { recursive: true });
  const record = JSON.stringify({ state: { language }, version: 1 });
  writeFileSync(path.join(appData, "settings.json"), JSON.stringify({ "korvane-settings": record }));
  return folders;
}

// The text of every sidebar entry, and those whose content is wider than the entry's box.
// Entries hidden by the layout (a folded group) have no height and are left out.
function sidebarEntries(driver) {
  return driver.executeScript(`
    const panel = document.querySelector('[data-slot="sidebar"]');
    if (!panel) return null;
    const entries = [...panel.querySelectorAll('[data-sidebar="menu-button"], [data-sidebar="menu-sub-button"], [data-sidebar="group-label"], [data-sidebar="footer"] button')]
      .filter((el) => el.getBoundingClientRect().height > 0 && el.textContent.trim() !== "");
    return {
      texts: entries.map((el) => el.textContent.trim()),
      overflowing: entries
        .filter((el) => el.scrollWidth > el.clientWidth || [...el.querySelectorAll('span')].some((s) => s.scrollWidth > s.clientWidth))
        .map((el) => ({ text: el.textContent.trim(), scrollWidth: el.scrollWidth, clientWidth: el.clientWidth })),
    };`);
}

const CASES = [
  { language: "ar", dir: "rtl", side: "right", image: "الصور", generate: "إنشاء", reset: "جلسة جديدة" },
  { language: "ru", dir: "ltr", side: "left", image: "Изображение", generate: "Создание", reset: "Новый сеанс" },
];

describe("the sidebar in the further languages", () => {
  let program;
  afterEach(async () => {
    await program?.quit();
    program = undefined;
  });

  for (const { language, dir, side, image, generate, reset } of CASES) {
    it(`lays the window out in ${language} with its texts inside their boxes`, async () => {
      program = await launch({ folders: foldersWithLanguage(language) });
      const { driver } = program;
      await waitForPage(driver);
      await driver.wait(async () => (await sidebarEntries(driver))?.texts.includes(image), 15_000);
      // Unfold the image group so that its tool entries are drawn too.
      await driver.findElement({ css: '[data-sidebar="menu-action"][aria-expanded="false"]' }).click();
      await driver.wait(async () => (await sidebarEntries(driver)).texts.includes(generate), 5_000);
      // Past the unfolding animation.
      await driver.sleep(400);

      const page = await driver.executeScript(`
        const html = document.documentElement;
        const panel = document.querySelector('[data-slot="sidebar"]');
        return { lang: html.lang, dir: html.dir, direction: getComputedStyle(document.body).direction,
          side: panel.dataset.side, state: panel.dataset.state };`);
      assert.deepEqual(page, { lang: language, dir, direction: dir, side, state: "expanded" });

      const entries = await sidebarEntries(driver);
      assert.ok(entries.texts.includes(reset), `sidebar texts: ${entries.texts.join(" | ")}`);
      assert.deepEqual(entries.overflowing, []);

      mkdirSync(shotsDir, { recursive: true });
      writeFileSync(path.join(shotsDir, `sidebar-${language}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
    });
  }
});
