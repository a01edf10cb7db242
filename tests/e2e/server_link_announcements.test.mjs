// Server announcements in the real program: one at a time with their delay, a dismissal kept
// across a restart, and a blocking one that holds back the rest.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, it } from "node:test";
import { foldersWith, startApiStandIn, until } from "./harness.mjs";
import { click, ENGLISH, isDisabled, query, screenshot, textOf, withProgram } from "./server-link-steps.mjs";

const shownId = (driver) => driver.executeScript("return document.querySelector('[data-announcement]')?.dataset.announcement ?? null");

describe("announcements", () => {
  it("shows them one at a time, keeps a dismissal across a restart and lets a blocking one hold the rest", async () => {
    const standIn = await startApiStandIn({
      status: {
        announcements: [
          { id: "A", kind: "promo", dismiss_after_seconds: 3, title: { en: "First" }, body: { en: "Line one\nLine two" } },
          { id: "B", kind: "warning", title: { en: "Second" }, body: { fa: "این متن فارسی است." } },
        ],
      },
    });
    const folders = foldersWith(ENGLISH);
    try {
      await withProgram(standIn, folders, async ({ driver }) => {
        await until(() => query(driver, '[data-announcement="A"]'), "announcement A");
        assert.equal(await isDisabled(driver, "[data-announcement-dismiss]"), true);
        assert.match(await textOf(driver, "[data-announcement-dismiss]"), /^Got it\([1-3]\)$/);
        await until(async () => (await isDisabled(driver, "[data-announcement-dismiss]")) === false, "the delay to end");
        assert.equal(await textOf(driver, "[data-announcement-dismiss]"), "Got it");
        assert.ok(await click(driver, "[data-announcement-dismiss]"));
        await until(() => query(driver, '[data-announcement="B"]'), "announcement B");
        assert.equal(
          await driver.executeScript("return document.querySelector('[data-announcement] [dir=rtl]')?.textContent"),
          "این متن فارسی است.",
        );
        await screenshot(driver, "announcement-persian-body-light");
      });

      await withProgram(standIn, folders, async ({ driver }) => {
        await until(() => shownId(driver), "an announcement after the restart");
        assert.equal(await shownId(driver), "B");
      });

      await standIn.server.patchScenario({
        status: { announcements: [{ id: "C", blocking: true, title: { en: "Maintenance" } }, { id: "D", title: { en: "Later" } }] },
      });
      await withProgram(standIn, folders, async ({ driver }) => {
        await until(() => query(driver, '[data-announcement="C"]'), "the blocking announcement");
        assert.equal(await query(driver, "[data-announcement-dismiss]"), false);
        await driver.actions().sendKeys("\uE00C").perform();
        await sleep(300);
        assert.equal(await shownId(driver), "C");
      });
    } finally {
      await standIn.server.close();
    }
  });
});
