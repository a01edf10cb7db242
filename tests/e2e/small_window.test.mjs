// A 1280 × 720 window: the sidebar's entries scroll inside their own area above the footer,
// the active entry stays in view when the groups unfold, every entry can be scrolled to, and
// the image generation view keeps its Generate button on the first screen. Screenshots of the
// unfolded sidebar in Persian and English and of the image generation view land in the build
// folder's e2e-screenshots.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { foldersWith, launch, screenshot, settledBoxes, until, waitForPage } from "./harness.mjs";
import { box, pageSize } from "./screen-checks.mjs";
import { clickText, english, persian } from "./settings-page.mjs";

const TEXTS = { en: english, fa: persian };

// Unfolds every tool group and waits until nothing in the sidebar moves any more.
async function unfoldGroups(driver) {
  await driver.executeScript(`document.querySelectorAll('[data-sidebar="menu-action"][aria-expanded="false"]').forEach((b) => b.click())`);
  await until(
    () =>
      driver.executeAsyncScript(
        `const done = arguments[0];
         const read = () => document.querySelector('[data-slot="sidebar-content"]').scrollHeight + ':' + document.querySelector('[data-slot="sidebar-content"]').scrollTop;
         const first = read();
         requestAnimationFrame(() => requestAnimationFrame(() => done(
           document.querySelectorAll('[data-sidebar="menu-action"][aria-expanded="false"]').length === 0 &&
           document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity) &&
           first === read())));`,
      ),
    "the groups unfolded",
  );
}

const inside = (inner, outer) => inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

describe("a 1280 × 720 window", () => {
  for (const language of ["fa", "en"]) {
    it(`keeps the sidebar's active entry in view above the footer with the groups unfolded (${language})`, async () => {
      const t = TEXTS[language];
      const program = await launch({ folders: foldersWith({ language, theme: "light" }) });
      try {
        const { driver } = program;
        await waitForPage(driver);
        await pageSize(driver, 1280, 720);
        await clickText(driver, t.appSidebar.gallery, '[data-sidebar="menu-button"]');
        await unfoldGroups(driver);

        const content = await box(driver, '[data-slot="sidebar-content"]');
        const footer = await box(driver, '[data-slot="sidebar-footer"]');
        assert.ok(content.bottom <= footer.top + 0.5, "the entries end where the footer starts");
        const scroll = await driver.executeScript(
          "const c = document.querySelector('[data-slot=sidebar-content]'); return { height: c.scrollHeight, shown: c.clientHeight }",
        );
        assert.ok(scroll.height > scroll.shown, "at this height the unfolded entries need scrolling");
        const active = await box(driver, '[data-slot="sidebar-content"] [data-sidebar="menu-button"][data-active="true"]');
        assert.ok(inside(active, content), `the active Gallery entry ${JSON.stringify(active)} lies inside ${JSON.stringify(content)}`);
        await screenshot(driver, `sidebar-1280x720-unfolded-${language}`);

        // The last entry can be scrolled to.
        await driver.executeScript("const c = document.querySelector('[data-slot=sidebar-content]'); c.scrollTop = c.scrollHeight");
        const settings = await until(async () => {
          const boxes = await driver.executeScript(
            `return [...document.querySelectorAll('[data-slot="sidebar-content"] [data-sidebar="menu-button"]')]
               .filter((b) => b.textContent.trim() === arguments[0]).map((b) => b.getBoundingClientRect().toJSON())`,
            t.appSidebar.settings,
          );
          return boxes[0] && inside(boxes[0], content) ? boxes[0] : null;
        }, "the Settings entry scrolled into the sidebar");
        assert.ok(settings.bottom <= footer.top + 0.5);
      } finally {
        await program.quit();
      }
    });
  }

  it("shows the image generation view's Generate button on the first screen", async () => {
    const program = await launch({ folders: foldersWith({ language: "fa", theme: "light" }) });
    try {
      const { driver } = program;
      await waitForPage(driver);
      await pageSize(driver, 1280, 720);
      // Read together: the footer's price and messages arrive while the page starts and move
      // the button.
      const [button, form] = await settledBoxes(driver, ["[data-generate-button]", '[data-slot="image-generation-form"]']);
      assert.ok(button.top >= 0 && button.bottom <= 720, `the Generate button at ${JSON.stringify(button)}`);
      // The form above it scrolls on its own.
      assert.ok(form.bottom <= button.top, `the form ${JSON.stringify(form)} ends above the button ${JSON.stringify(button)}`);
      await screenshot(driver, "image-generation-1280x720-fa");
    } finally {
      await program.quit();
    }
  });
});
