// Screenshots of the video upscale view in dark and in Persian, each in a program of its own
// against the stand-in API server: the chosen source with its price, and the wipe of the
// result against its source at 25 %. They land in the build folder's e2e-screenshots as
// "video-upscale-source-<look>" and "video-upscale-compare-<look>".
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { openCompareAt, query, runUpscale, viewWithClip, waitForQuote } from "./video-upscale-steps.mjs";

describe("the video upscale view in dark and in Persian", () => {
  for (const [name, looks] of [
    ["dark", { language: "en", theme: "dark" }],
    ["fa", { language: "fa", theme: "light" }],
  ]) {
    it(`shows the quoted source and the wipe (${name})`, async () => {
      const view = await viewWithClip(looks);
      try {
        const { driver, t, gallery } = view;
        await waitForQuote(driver, t);
        assert.equal(await driver.executeScript("return document.documentElement.dir"), name === "fa" ? "rtl" : "ltr");
        await screenshot(driver, `video-upscale-source-${name}`);
        await runUpscale(driver, t, gallery);
        await openCompareAt(driver, t, 25);
        await until(
          () => driver.executeScript(`return getComputedStyle(document.querySelector('[data-slot="video-compare-after"]')).clipPath === "inset(0px 75% 0px 0px)"`),
          "the wipe at 25 %",
        );
        assert.equal(await query(driver, '[data-slot="video-compare"]'), true);
        await screenshot(driver, `video-upscale-compare-${name}`);
      } finally {
        await view.close();
      }
    });
  }
});
