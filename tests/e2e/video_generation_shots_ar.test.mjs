// The video generation view in Arabic, right to left: the storyboard runs from the right
// edge and a divider's arrow keys are mirrored. With KORVANE_E2E_SCREENSHOTS naming a folder,
// the form with its beats and the result with the jobs strip are saved as
// "video-generation-beats-ar" and "video-generation-result-ar".
import assert from "node:assert/strict";
import { it } from "node:test";
import { Key } from "selenium-webdriver";
import { until } from "./harness.mjs";
import { STORY, VIEW, js, storyboardAndStrip, textOf, texts, withHeldJobs } from "./video-generation-steps.mjs";

const edges = (driver) =>
  js(
    driver,
    `return [...document.querySelectorAll('${VIEW} [data-beat]')].map((e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right }; })`,
  );

it("mirrors the storyboard timeline and its divider keys", () =>
  withHeldJobs({ language: "ar", theme: "light" }, async ({ driver, standIn }) => {
    await storyboardAndStrip({ driver, standIn, t: texts("ar"), look: "ar", beats: STORY });
    assert.equal(await js(driver, "return document.documentElement.dir"), "rtl");
    const [first, second, third] = await edges(driver);
    assert.ok(first.left > second.right && second.left > third.right, JSON.stringify([first, second, third]));

    // Three equal beats over 5 s end at 1.5 and 3 s; the left arrow moves the first divider
    // later in a right-to-left layout.
    assert.ok((await textOf(driver, `${VIEW} [data-beat="0"]`)).startsWith("0–1.5s"));
    await js(driver, `document.querySelector('${VIEW} [data-divider="0"]').focus()`);
    await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await until(async () => (await textOf(driver, `${VIEW} [data-beat="0"]`)).startsWith("0–2s"), "the first beat ending at 2 s");
    assert.ok((await textOf(driver, `${VIEW} [data-beat="1"]`)).startsWith("2–3s"));
  }));
