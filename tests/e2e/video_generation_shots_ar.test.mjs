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
    const t = texts("ar");
    const range = (start, end) => t.video.beats.range.replace("{{start}}", start).replace("{{end}}", end);
    await storyboardAndStrip({ driver, standIn, t, look: "ar", beats: STORY });
    assert.equal(await js(driver, "return document.documentElement.dir"), "rtl");
    // The form fits its panel: the model's facts wrap inside the control rather than widen it.
    const overflow = await js(
      driver,
      `const form = document.querySelector('${VIEW} aside'); const select = form.querySelector('[data-slot="model-select"]');
       return [form.scrollWidth - form.clientWidth, select.scrollWidth - select.clientWidth]`,
    );
    assert.deepEqual(overflow, [0, 0]);
    const [first, second, third] = await edges(driver);
    assert.ok(first.left > second.right && second.left > third.right, JSON.stringify([first, second, third]));

    // Three equal beats over 5 s end at 1.5 and 3 s; the left arrow moves the first divider
    // later in a right-to-left layout.
    assert.ok((await textOf(driver, `${VIEW} [data-beat="0"]`)).startsWith(range(0, 1.5)));
    await js(driver, `document.querySelector('${VIEW} [data-divider="0"]').focus()`);
    await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await until(async () => (await textOf(driver, `${VIEW} [data-beat="0"]`)).startsWith(range(0, 2)), "the first beat ending at 2 s");
    assert.ok((await textOf(driver, `${VIEW} [data-beat="1"]`)).startsWith(range(2, 3)));
  }));
