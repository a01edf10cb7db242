// The real window in Arabic, Russian, German and Persian: the language comes from the settings
// file written before the program starts, as a saved choice would. Each run checks the page's
// direction and language, that the sidebar shows the language's texts from its catalogue, and
// that no sidebar entry's text runs past its box. Screenshots of the expanded sidebar land next
// to the binary's build folder.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, it } from "node:test";
import { foldersWith, launch, waitForPage } from "./harness.mjs";

const shotsDir = path.join(path.dirname(process.env.KORVANE_BINARY ?? "../../build/korvane"), "e2e-screenshots");
const localesDir = new URL("../../locales/", import.meta.url);

// The texts a language's catalogue gives the image group, its generate tool and the reset button.
function sidebarTexts(language) {
  const common = JSON.parse(readFileSync(new URL(`${language}/common.json`, localesDir), "utf8"));
  return { image: common.appSidebar.image, generate: common.tools.generate.label, reset: common.resetSession.button };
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
  { language: "ar", dir: "rtl", side: "right" },
  { language: "ru", dir: "ltr", side: "left" },
  { language: "de", dir: "ltr", side: "left" },
  { language: "fa", dir: "rtl", side: "right" },
];

// Whether the sidebar's finite animations (the group unfolding) have all ended.
function sidebarSettled(driver) {
  return driver.executeScript(`
    const panel = document.querySelector('[data-slot="sidebar"]');
    return document.getAnimations().every((a) =>
      !panel.contains(a.effect?.target) || a.effect.getTiming().iterations === Infinity || a.playState !== "running");`);
}

describe("the sidebar in the further languages", () => {
  let program;
  afterEach(async () => {
    await program?.quit();
    program = undefined;
  });

  for (const { language, dir, side } of CASES) {
    const { image, generate, reset } = sidebarTexts(language);
    it(`lays the window out in ${language} with its texts inside their boxes`, async () => {
      program = await launch({ folders: foldersWith({ language }) });
      const { driver } = program;
      await waitForPage(driver);
      await driver.wait(async () => (await sidebarEntries(driver))?.texts.includes(image), 30_000);
      // Unfold the image group so that its tool entries are drawn too.
      await driver.findElement({ css: '[data-sidebar="menu-action"][aria-expanded="false"]' }).click();
      await driver.wait(async () => (await sidebarEntries(driver)).texts.includes(generate), 30_000);
      await driver.wait(() => sidebarSettled(driver), 30_000);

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
