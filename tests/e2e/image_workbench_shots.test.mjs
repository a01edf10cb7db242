// Screenshots of the markup workbench with an arrow and two markers, and of its send dialog,
// in the light and the dark theme and right to left (Persian), each in a program of its own.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { chooseTool, clickAt, dragThrough, launchWorkbench, openImage, untilShown } from "./image_workbench_steps.mjs";
import { makePng } from "./png.mjs";
import { clickButton } from "./tool-views.mjs";

const locale = (language) => JSON.parse(readFileSync(new URL(`../../locales/${language}/common.json`, import.meta.url), "utf8"));
const gradient = (x, y) => [30 + Math.round((x / 480) * 120), 70 + Math.round((y / 320) * 90), 140];

describe("the markup workbench, looked at", () => {
  for (const [name, settings] of [
    ["light", { language: "en", theme: "light" }],
    ["dark", { language: "en", theme: "dark" }],
    ["fa", { language: "fa", theme: "light" }],
  ]) {
    it(`shows markings and the send dialog (${name})`, async () => {
      const texts = locale(settings.language);
      const { program, driver, work } = await launchWorkbench(texts.tools["image-workbench"].label, {
        files: { "photo.png": makePng(480, 320, gradient) },
        settings,
      });
      try {
        await openImage(driver, path.join(work, "photo.png"), texts.imageWorkbench.open);
        await chooseTool(driver, "arrow");
        // The colour is a value filled into the label, isolated by marks around it.
        await driver.findElement({ css: 'button[aria-label*="#ff5c5c"]' }).click();
        await dragThrough(driver, [
          [60, 260],
          [200, 180],
          [330, 110],
        ]);
        await untilShown(driver, 1, "the arrow");
        await chooseTool(driver, "step");
        await clickAt(driver, 380, 80);
        await untilShown(driver, 2, "the first marker");
        await clickAt(driver, 110, 90);
        await untilShown(driver, 3, "the second marker");
        await screenshot(driver, `image-workbench-markup-${name}`);

        await clickButton(driver, texts.imageWorkbench.sendTo);
        const title = await until(
          () => driver.executeScript(`return document.querySelector('[data-slot="workbench-send-dialog"] h2')?.textContent ?? null`),
          "the send dialog",
        );
        assert.equal(title, texts.imageWorkbench.sendDialogTitle);
        // Every destination reads in the language, the video categories' names included.
        const labels = await until(async () => {
          const all = await driver.executeScript(`return [...document.querySelectorAll('[data-slot="workbench-send-dialog"] [data-destination]')].map((b) => b.textContent)`);
          return all.every((label) => !label.includes("videoReferences.")) ? all : null;
        }, "the video categories' names");
        assert.ok(labels.includes(texts.imageWorkbench.asFirstFrame));
        await screenshot(driver, `image-workbench-send-${name}`);
      } finally {
        await program.quit();
      }
    });
  }
});
