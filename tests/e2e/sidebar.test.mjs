// The sidebar in the real window: drawn expanded, collapsed to icons by Ctrl+B from the real
// keyboard and back. With KORVANE_E2E_SCREENSHOTS set to a folder, both forms are saved
// there as PNG.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { launch, waitForPage } from "./harness.mjs";

const shots = process.env.KORVANE_E2E_SCREENSHOTS;

async function screenshot(driver, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  writeFileSync(path.join(shots, `${name}.png`), await driver.takeScreenshot(), "base64");
}

function sidebarState(driver) {
  return driver.executeScript(`
    const panel = document.querySelector('[data-slot="sidebar"]');
    return panel && { state: panel.dataset.state, collapsible: panel.dataset.collapsible, side: panel.dataset.side,
      dir: document.documentElement.dir };`);
}

describe("the sidebar", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  it("starts expanded, on the side where the page's reading direction starts", async () => {
    const { driver } = program;
    const sidebar = await sidebarState(driver);
    assert.equal(sidebar.state, "expanded");
    assert.equal(sidebar.side, sidebar.dir === "rtl" ? "right" : "left");
    await screenshot(driver, "sidebar-expanded");
  });

  it("collapses to the icon rail with Ctrl+B and expands again", async () => {
    const { driver } = program;
    const body = await driver.findElement({ css: "body" });
    await body.sendKeys(Key.chord(Key.CONTROL, "b"));
    await driver.wait(async () => (await sidebarState(driver)).state === "collapsed", 30_000);
    assert.equal((await sidebarState(driver)).collapsible, "icon");
    // Past the width transition: no finite animation or transition left running in the page
    // (an indicator's pulse repeats for ever).
    await driver.wait(
      () =>
        driver.executeScript(
          "return document.getAnimations().every((a) => a.effect?.getComputedTiming().iterations === Infinity)",
        ),
      5_000,
    );
    await screenshot(driver, "sidebar-collapsed");
    await body.sendKeys(Key.chord(Key.CONTROL, "b"));
    await driver.wait(async () => (await sidebarState(driver)).state === "expanded", 30_000);
  });
});
