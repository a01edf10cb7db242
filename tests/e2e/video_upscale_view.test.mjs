// The video upscale view in the real program against the stand-in API server: a clip made by
// ffmpeg is chosen through the GTK chooser, measured and quoted, played at its measured frame
// rate and stepped frame by frame by button and by key (but not from the prompt box). A
// screenshot of the quoted source (light) lands in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import {
  VIEWPORT,
  VIEWPORT_VIDEO,
  chooseParameter,
  fileSize,
  openUpscaleView,
  playingAloud,
  textOf,
  viewWithClip,
  waitForQuote,
} from "./video-upscale-steps.mjs";

const timeText = async (driver) => (await textOf(driver, `${VIEWPORT} [data-slot="video-time"]`))?.split(" / ")[0];

// The frame counter's text once it names a measured rate, else after `ms`; watched in the
// page, so that the test's own requests take none of the engine's time while it measures.
const measuredCounter = (driver, ms) =>
  driver.executeAsyncScript(
    `const [selector, ms, done] = arguments;
     const counter = document.querySelector(selector);
     const check = () => { if (!counter.textContent.endsWith("· 30 fps")) { observer.disconnect(); done(counter.textContent); } };
     const observer = new MutationObserver(check);
     observer.observe(counter, { subtree: true, childList: true, characterData: true });
     setTimeout(() => { observer.disconnect(); done(counter.textContent); }, ms);
     check();`,
    `${VIEWPORT} [data-slot="video-viewport-frame-counter"]`,
    ms,
  );

// The rate at which the engine presented the element's first frames after play: the median of
// the first 12 steps between presented frames (the ones the player measures), recorded in the
// page from now on.
const recordPresentedFrames = (driver) =>
  driver.executeScript(
    `const video = document.querySelector(arguments[0]);
     window.__presented = [];
     const onFrame = (_now, frame) => { window.__presented.push(frame.mediaTime); video.requestVideoFrameCallback(onFrame); };
     video.requestVideoFrameCallback(onFrame);`,
    VIEWPORT_VIDEO,
  );
const presentedRate = (driver) =>
  driver.executeScript(
    `const times = window.__presented;
     const steps = times.slice(1).map((t, i) => t - times[i]).filter((d) => d > 0 && d < 1).slice(0, 12).sort((a, b) => a - b);
     return steps.length === 0 ? 0 : Math.round(1 / steps[Math.floor(steps.length / 2)]);`,
  );

// Plays the source and answers the rates its player measured, with the rates at which the
// engine presented the frames meanwhile. A machine under load presents only some of the
// frames, and a player keeps the rate it measured first; so a rate other than the clip's is
// measured again (up to `tries` times) by a new player, the view being left and opened again.
async function measuredRates(driver, t, tries) {
  const tried = [];
  for (let attempt = 0; attempt < tries; attempt++) {
    if (attempt > 0) {
      await clickText(driver, t.common.appSidebar.settings, '[data-sidebar="menu-button"]');
      await until(() => driver.executeScript(`return !document.querySelector('[data-view="video-upscale"]')`), "the view left");
      await openUpscaleView(driver, t);
    }
    await until(() => driver.executeScript("return document.querySelector(arguments[0])?.readyState >= 2", VIEWPORT_VIDEO), "the source loaded");
    await recordPresentedFrames(driver);
    await clickCss(driver, `${VIEWPORT} button[aria-label="${t.common.videoViewport.playPause}"]`);
    const counter = await measuredCounter(driver, 10_000);
    tried.push({ counter, presented: await presentedRate(driver) });
    if (counter.endsWith("· 24 fps")) break;
  }
  return tried;
}

describe("the video upscale view's source", () => {
  let view;
  before(async () => {
    view = await viewWithClip({ language: "en", theme: "light" });
  });
  after(async () => view?.close());

  it("measures and quotes a chosen clip, and plays it at its measured frame rate", async (test) => {
    const { driver, t, fixture } = view;
    const facts = await driver.executeScript(`return [...document.querySelectorAll('[data-slot="upscale-source"] [data-fact]')].map((e) => e.textContent)`);
    assert.deepEqual(facts, ["640 × 360", "4.00 s", `${(fileSize(fixture.clip) / 1_000_000).toFixed(1)} MB`]);
    await waitForQuote(driver, t);
    // Scale 2: 0.2304 MP × 4 is billed as the model's least, 1 MP, at 0.1 a second, for 4 s.
    const price = await textOf(driver, '[data-slot="upscale-price"]');
    assert.ok(price.includes("0.4 credits") && price.includes(t.video.upscale.rounded), price);
    await screenshot(driver, "video-upscale-source");

    const tried = await measuredRates(driver, t, 5);
    assert.equal(await playingAloud(driver, VIEWPORT_VIDEO), true);
    if (tried.at(-1).counter.endsWith("· 24 fps")) return;
    // Where the engine kept up with the clip the player must have read its rate; where it
    // never did, the rate cannot be read here.
    const keptUp = tried.filter(({ presented }) => presented >= 24);
    assert.deepEqual(keptUp, [], `the engine presented 24 fps but the player read otherwise: ${JSON.stringify(tried)}`);
    test.skip(`the engine presented only ${tried.map(({ presented }) => presented).join(", ")} fps here: ${JSON.stringify(tried)}`);
  });

  it("steps frame by frame from the start, by button and by key but not from the prompt box", async () => {
    const { driver, t } = view;
    await clickCss(driver, `${VIEWPORT} button[aria-label="${t.common.videoViewport.playPause}"]`);
    await until(() => driver.executeScript("return document.querySelector(arguments[0]).paused", VIEWPORT_VIDEO), "the pause");
    await clickCss(driver, `${VIEWPORT} [role="slider"]`);
    await driver.actions().sendKeys("\uE011").perform(); // Home: the seek bar to 0
    await until(async () => (await timeText(driver)) === "0:00.00", "the seek to 0");

    // A step lands in the middle of the next frame at the player's rate: at 24 fps 1/24 + 1/48
    // ("0:00.06"), then 2/24 + 1/48 ("0:00.10"), then 3/24 + 1/48 ("0:00.15").
    const counter = await textOf(driver, `${VIEWPORT} [data-slot="video-viewport-frame-counter"]`);
    const fps = Number(/· (\d+) fps$/.exec(counter)?.[1]);
    const frame = (n) => `0:00.${String(Math.round(((n + 0.5) / fps) * 100)).padStart(2, "0")}`;
    if (fps === 24) assert.deepEqual([frame(1), frame(2), frame(3)], ["0:00.06", "0:00.10", "0:00.15"]);
    const next = `${VIEWPORT} button[aria-label="${t.common.videoViewport.nextFrame}"]`;
    await clickCss(driver, next);
    await until(async () => (await timeText(driver)) === frame(1), `frame 1 at ${fps} fps`);
    await clickCss(driver, next);
    await until(async () => (await timeText(driver)) === frame(2), `frame 2 at ${fps} fps`);
    await driver.actions().sendKeys(".").perform();
    await until(async () => (await timeText(driver)) === frame(3), `frame 3 by key at ${fps} fps`);

    await chooseParameter(driver, "creativity", "1");
    const box = await until(() => driver.executeScript(`return document.querySelector('[data-view="video-upscale"] textarea')`), "the prompt box");
    await box.sendKeys("...");
    assert.equal(await box.getAttribute("value"), "...");
    assert.equal(await timeText(driver), frame(3));
  });
});
