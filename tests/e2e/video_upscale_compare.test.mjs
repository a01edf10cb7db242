// The upscale's result against its source in the real program: the wipe's handle dragged
// with a real pointer clips the result, both videos keep in step while playing and restart
// together at the end; the player restarts a clip at its end with the loop on. A screenshot
// of the wipe (light) lands in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import { VIEWPORT, VIEWPORT_VIDEO, openCompareAt, playingAloud, query, runUpscale, viewWithClip, waitForQuote } from "./video-upscale-steps.mjs";

const compareVideos = `[data-slot="video-compare"] video`;

describe("the upscale's result against its source", () => {
  let view;
  before(async () => {
    view = await viewWithClip({ language: "en", theme: "light" });
    await waitForQuote(view.driver, view.t);
    await runUpscale(view.driver, view.t, view.gallery);
  });
  after(async () => view?.close());

  it("wipes the result against its source and keeps both in step while playing, then both restart at the end", async () => {
    const { driver, t } = view;
    const clip = await openCompareAt(driver, t, 25);
    await until(
      () => driver.executeScript(`return getComputedStyle(document.querySelector('[data-slot="video-compare-after"]')).clipPath === "inset(0px 75% 0px 0px)"`),
      `the after layer clipped at 25 % (was ${clip})`,
    );
    await screenshot(driver, "video-upscale-compare");

    await clickCss(driver, `[data-slot="video-compare-controls"] button[aria-label="${t.common.videoViewport.playPause}"]`);
    await until(() => query(driver, '[data-slot="video-compare-hint"]'), "the hint while playing");
    // [after (the result, the master), before]; each sample read in one go.
    const sample = () => driver.executeScript(`const [b, a] = document.querySelectorAll(arguments[0]); return [a.currentTime, b.currentTime, a.paused, b.paused, a.muted];`, compareVideos);
    const gaps = [];
    await until(async () => {
      const [after, before] = await sample();
      gaps.push(Math.abs(after - before));
      return after > 2;
    }, "the wipe to play on");
    // The source is set back whenever it drifts 0.12 s away; a sample may fall between a
    // drift and the master's next time update, one frame later.
    assert.ok(gaps.length > 3 && gaps.every((gap) => gap <= 0.12 + 1 / 24 + 0.01), JSON.stringify(gaps));

    await until(async () => {
      const [after, before, afterPaused, beforePaused, muted] = await sample();
      return after > 0.2 && after < 1.5 && before < 1.5 && !afterPaused && !beforePaused && !muted && (await sample())[0] > after;
    }, "both videos to restart from 0 and play on", 30_000);
  });

  it("restarts the player at the end with the loop on", async () => {
    const { driver, t } = view;
    await clickText(driver, t.video.edit.compareWithSource);
    await until(() => query(driver, VIEWPORT_VIDEO), "the player");
    await clickCss(driver, `${VIEWPORT} button[aria-label="${t.common.videoViewport.playPause}"]`);
    await until(() => playingAloud(driver, VIEWPORT_VIDEO), "the result to play");
    await until(() => driver.executeScript("return document.querySelector(arguments[0]).currentTime > 2.5", VIEWPORT_VIDEO), "the result near its end");
    await until(
      async () => {
        const [time, paused, muted] = await driver.executeScript("const v = document.querySelector(arguments[0]); return [v.currentTime, v.paused, v.muted];", VIEWPORT_VIDEO);
        return time > 0.1 && time < 1.5 && !paused && !muted;
      },
      "the player to restart at 0 and play on",
      30_000,
    );
    assert.equal(await playingAloud(driver, VIEWPORT_VIDEO), true);
  });
});
