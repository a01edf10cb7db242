// An upscale in the real program against the stand-in API server: in precise mode no prompt
// goes with the clip, the result is saved to the gallery with its record, announced, listed in
// the activity centre and played; in creative mode the prompt goes trimmed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, until } from "./harness.mjs";
import { activityById } from "./generation-job-steps.mjs";
import { clickCss } from "./settings-page.mjs";
import {
  MODEL,
  VIEWPORT,
  VIEWPORT_VIDEO,
  chooseParameter,
  fileSize,
  formField,
  playingAloud,
  runUpscale,
  submissions,
  textOf,
  viewWithClip,
  waitForQuote,
} from "./video-upscale-steps.mjs";

describe("an upscale run", () => {
  let view;
  before(async () => {
    view = await viewWithClip({ language: "en", theme: "light" });
  });
  after(async () => view?.close());

  it("upscales in precise mode without a prompt, saves the result with its record and plays it", async () => {
    const { driver, t, fixture, gallery, folders } = view;
    await chooseParameter(driver, "scale", "4");
    await waitForQuote(driver, t);
    const plan = (await invokeInPage(driver, "plan_video_conform", { sourcePath: fixture.clip, maxHeight: null, maxSeconds: null })).ok;
    // The run's texts as they come and go.
    await driver.executeScript(
      `window.__seen = new Set();
       new MutationObserver(() => document.querySelectorAll('[data-action="run-upscale"], [data-generation-overlay]').forEach((e) => window.__seen.add(e.textContent)))
         .observe(document.body, { subtree: true, childList: true, characterData: true });`,
    );
    const saved = await runUpscale(driver, t, gallery);
    const seen = await driver.executeScript("return [...window.__seen]");
    assert.ok(seen.some((text) => text.includes(t.video.upscale.working)), JSON.stringify(seen));

    const record = JSON.parse((await invokeInPage(driver, "read_video_metadata", { path: saved })).ok);
    assert.equal(record.model, MODEL);
    assert.equal(record.prompt, "");
    assert.equal(record.parameters.durationSeconds, plan.source_seconds);

    const sent = submissions(fixture.standIn);
    assert.equal(sent.length, 1);
    const jobId = sent[0].headers["x-job-id"];
    assert.match(jobId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(formField(sent[0], "model").value, MODEL);
    assert.equal(formField(sent[0], "prompt")?.value ?? "", "");
    assert.equal(formField(sent[0], "input_video").size, fileSize(fixture.clip));
    assert.equal(formField(sent[0], "input_video").sha256, fixture.clipSha256);
    assert.deepEqual(JSON.parse(formField(sent[0], "params").value), { scale: "4" });

    await until(
      async () => (await textOf(driver, '[data-slot="completion-notifications"]'))?.includes(t.common.completionNotification.video.title),
      "the completion notice",
    );
    await until(() => activityById(folders)[jobId]?.status === "completed", "the completed activity entry");
    await clickCss(driver, "[data-activity-centre]");
    await until(
      async () => (await textOf(driver, '[role="dialog"]'))?.includes(t.common.activityCenter.operations["video-upscale"]),
      "the activity entry",
    );
    await driver.actions().sendKeys("\uE00C").perform(); // Escape closes the sheet
    await until(async () => !(await driver.executeScript(`return !!document.querySelector('[role="dialog"]')`)), "the sheet to close");

    // The provider's file is the source at twice its size.
    await until(() => driver.executeScript("return document.querySelector(arguments[0])?.videoWidth === 1280", VIEWPORT_VIDEO), "the result in the player");
    await clickCss(driver, `${VIEWPORT} button[aria-label="${t.common.videoViewport.playPause}"]`);
    await until(() => playingAloud(driver, VIEWPORT_VIDEO), "the result to play");
  });

  it("sends the prompt trimmed in creative mode", async () => {
    const { driver, t, fixture, gallery } = view;
    await chooseParameter(driver, "creativity", "1");
    const box = await until(() => driver.executeScript(`return document.querySelector('[data-view="video-upscale"] textarea')`), "the prompt box");
    await box.sendKeys("   a quiet harbour at dawn   ");
    await waitForQuote(driver, t);
    await runUpscale(driver, t, gallery);
    const sent = submissions(fixture.standIn);
    assert.equal(sent.length, 2);
    assert.equal(formField(sent[1], "prompt").value, "a quiet harbour at dawn");
    assert.deepEqual(JSON.parse(formField(sent[1], "params").value), { scale: "4", creativity: "1" });
  });
});
