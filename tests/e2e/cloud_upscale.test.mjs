// The upscale view on a server model, against the stand-in API server with a connected account:
// the toggle and the picker with its badges, descriptions, estimates and parameters; a run whose
// job carries the model, the source and only the parameters that were set; the balance down by
// the estimate; the stand-in's pixels in the frame and in the export; a failure with its log
// line; and a change of model or mode that clears the result.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { makePng } from "./png.mjs";
import { chooseSource, clickButton, exportThrough, probeImage } from "./tool-views.mjs";
import {
  ZONES,
  account,
  afterImage,
  assertToolPixels,
  balance,
  chooseCloud,
  chooseModel,
  chooseParameterOption,
  cloudPanel,
  cloudSuite,
  credits_text,
  en,
  failureText,
  sha256,
  toolJobs,
  toolResultPng,
} from "./cloud-tool-steps.mjs";

const SOURCE = makePng(64, 48, (x, y) => [x * 3, y * 5, 90]);
const AFTER = en.upscaleView.afterUpscaled;

describe("the upscale view on a server model", () => {
  const suite = cloudSuite(account({ status: { account_required: true } }));
  let view;

  it("offers the catalogue's upscale models beside the local choice", async () => {
    view = await suite.start(en.tools.upscale.label, { files: { "small.png": SOURCE } });
    const local = await until(async () => {
      const panel = await cloudPanel(view.driver);
      return panel.toggle && panel;
    }, "the engine toggle");
    assert.deepEqual(local.toggle, [
      { text: en.toolEngine.local, on: true, disabled: false },
      { text: en.toolEngine.cloud, on: false, disabled: false },
    ]);
    assert.equal(local.hint, en.toolEngine.localHint);
    assert.equal(local.models, null);

    const cloud = await chooseCloud(view.driver);
    assert.equal(cloud.hint, en.toolEngine.cloudUploadsNotice);
    assert.deepEqual(cloud.models, [
      {
        id: "stand-in/upscale-studio", name: "Studio Upscale", chosen: true, badges: [en.modelPicker.recommended],
        credits: credits_text(6), description: "Sharp enlargements up to four times",
      },
      // Priced by the output's size: no estimate until the source's size is known.
      { id: "stand-in/image-upscale", name: "Cloud Upscale", chosen: false, badges: [en.modelPicker.new], credits: null, description: "Server upscaling" },
    ]);
    assert.deepEqual(cloud.parameters, [
      { label: "Scale", slider: null, select: "2" },
      { label: "Detail", slider: { value: "0.5", min: "0", max: "1" }, select: null },
    ]);
    assert.equal(cloud.downscaleNotice, null);
    assert.equal(cloud.accountNotice, null);
    // The local model list and the cleanup passes are the local choice only.
    assert.equal(await view.driver.executeScript(`return document.querySelectorAll('[data-slot="switch-row"]').length`), 0);
  });

  it("runs the chosen model on the source and shows and exports the stand-in's image", async () => {
    await chooseSource(view.driver, path.join(view.work, "small.png"), ZONES);
    // The output-priced model is estimated once the source's size is known: 4 MP at least, 2 credits each.
    await until(async () => (await cloudPanel(view.driver)).models[1].credits === credits_text(8), "the estimate by size");
    const before = await balance(suite.standIn.server);
    await clickButton(view.driver, en.tools.upscale.label);
    assert.deepEqual(await until(() => afterImage(view.driver, AFTER), "the cloud result"), { width: 128, height: 96 });

    const [job] = toolJobs(suite.standIn.server);
    assert.match(job.jobId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(job.names, ["model", "base_image"]);
    assert.equal(job.fields.model, "stand-in/upscale-studio");
    assert.deepEqual(job.fields.base_image, { filename: "small.png", type: "image/png", size: SOURCE.length, sha256: sha256(SOURCE) });
    assert.equal(await balance(suite.standIn.server), before - 6);

    const file = await exportThrough(view.driver, view.main, en.common.exportPng, path.join(view.work, "cloud.png"));
    assert.deepEqual(readFileSync(file), Buffer.from(toolResultPng("upscale")));
    assert.equal(probeImage(file).pixFmt, "rgb24");
    assertToolPixels(file, "upscale", "rgb24");
  });

  it("sends the parameters that were set", async () => {
    await chooseParameterOption(view.driver, "Scale", "4");
    await clickButton(view.driver, en.tools.upscale.label);
    await until(async () => toolJobs(suite.standIn.server).length === 2, "the second job");
    const second = toolJobs(suite.standIn.server)[1];
    assert.deepEqual(second.names, ["model", "params", "base_image"]);
    assert.deepEqual(JSON.parse(second.fields.params), { scale: "4" });
    await until(() => afterImage(view.driver, AFTER), "the second result");
  });

  it("clears the result when the model or the mode changes, and says that a model may downscale", async () => {
    await chooseModel(view.driver, "Cloud Upscale");
    const panel = await cloudPanel(view.driver);
    assert.equal(panel.downscaleNotice, en.toolEngine.mayDownscale);
    // The parameters start again from their defaults with another model.
    assert.deepEqual(panel.parameters.map((p) => [p.label, p.select ?? p.slider.value]), [["Scale", "2"], ["Creativity", "0.3"]]);
    assert.equal(await afterImage(view.driver, AFTER), null);

    await chooseModel(view.driver, "Studio Upscale");
    await clickButton(view.driver, en.tools.upscale.label);
    await until(() => afterImage(view.driver, AFTER), "a result");
    await clickButton(view.driver, en.toolEngine.local, '[data-slot="toggle-group-item"]');
    await until(async () => (await cloudPanel(view.driver)).models === null, "the local choice");
    assert.equal(await afterImage(view.driver, AFTER), null);
  });

  it("shows a failed job with the view's text and logs it with the model", async () => {
    suite.standIn.server.setScenario(
      account({ status: { account_required: true }, jobs: [{ model: "stand-in/upscale-studio", statuses: [{ status: "failed", error: "boom", code: "tool_broke" }] }] }),
    );
    await chooseCloud(view.driver);
    await clickButton(view.driver, en.tools.upscale.label);
    await until(async () => (await failureText(view.driver)) === en.upscaleView.upscaleFailed, "the failure text");
    await until(() => /client: cloud upscale failed \(model=stand-in\/upscale-studio\): /.test(view.program.log()), "the log line");
    // Choosing another model clears the failure.
    await chooseModel(view.driver, "Cloud Upscale");
    assert.equal(await failureText(view.driver), null);
  });
});
