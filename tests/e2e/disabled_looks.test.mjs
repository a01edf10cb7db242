// Controls that cannot be used look it, and can still be seen, in both themes: a disabled
// primary button is an outline rather than the view's filled main action, and the outline or
// track of disabled buttons and of switches (on or off) stands out from the background by at
// least 3:1, read from the window's pixels. A screenshot of the 3D view with its disabled
// Export in dark lands in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { foldersWith, launch, screenshot, until, waitForLanguage, waitForPage } from "./harness.mjs";
import { edgeContrast } from "./screen-checks.mjs";
import { clickCss, clickElement, clickText, english } from "./settings-page.mjs";

const menu = '[data-sidebar="menu-button"]';
const present = (driver, selector) => until(() => driver.executeScript("return !!document.querySelector(arguments[0])", selector), selector);

// Marks the button whose text is `text` inside `scope` with data-probe, for the pixel checks.
const markButton = (driver, scope, text) =>
  until(
    () =>
      driver.executeScript(
        `const button = [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent.trim() === arguments[1]);
         if (!button) return false;
         button.dataset.probe = '';
         return true;`,
        scope,
        text,
      ),
    `the ${text} button`,
  );

describe("disabled and off controls", () => {
  for (const theme of ["dark", "light"]) {
    it(`stand out from their background (${theme})`, async () => {
      const program = await launch({ folders: foldersWith({ language: "en", theme }) });
      try {
        const { driver } = program;
        await waitForPage(driver);
        // The pixels are read at the control's place: not while the page may still turn from
        // its default right-to-left language to the stored one.
        await waitForLanguage(driver, "en");
        const seen = {};

        // An off switch of the image generation view's references.
        await present(driver, '[data-slot="image-generation-controls"] [data-slot="switch"][data-state="unchecked"]');
        seen["an off switch"] = await edgeContrast(driver, '[data-slot="image-generation-controls"] [data-slot="switch"][data-state="unchecked"]');

        // The GPU switch, disabled where no GPU serves.
        await clickText(driver, english.appSidebar.settings, menu);
        await present(driver, '[data-slot="settings-gpu"] [data-slot="switch"]:disabled');
        seen["the disabled GPU switch"] = await edgeContrast(driver, '[data-slot="settings-gpu"] [data-slot="switch"]');

        // "Connect" while the pasted key is empty.
        await clickElement(await driver.executeScript("return document.querySelector('[data-account-status]').closest('button')"));
        await clickCss(driver, '[data-connect-choice="paste"]');
        await present(driver, '[data-account-block="connect"] button[type="submit"]:disabled');
        seen["the disabled Connect"] = await edgeContrast(driver, '[data-account-block="connect"] button[type="submit"]');

        // The 3D view's Export before a model is open.
        await clickText(driver, english.threeD.title, menu);
        await markButton(driver, "main", english.threeD.exportMenu);
        assert.equal(await driver.executeScript("return document.querySelector('[data-probe]').disabled"), true);
        seen["the disabled Export"] = await edgeContrast(driver, "[data-probe]");
        // Drawn as an outline, not filled: inside its edge it has the colour around it.
        const fill = await driver.executeScript("return getComputedStyle(document.querySelector('[data-probe]')).backgroundColor");
        assert.match(fill, /^rgba\(0, 0, 0, 0\)$|transparent/, `the disabled Export's fill: ${fill}`);
        if (theme === "dark") await screenshot(driver, "disabled-export-dark");

        for (const [control, ratio] of Object.entries(seen)) assert.ok(ratio >= 3, `${control}: ${ratio.toFixed(2)}:1 against its background`);
      } finally {
        await program.quit();
      }
    });
  }
});
