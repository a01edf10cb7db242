// Screenshots of the four local tools in cloud mode after a run on the stand-in's first model,
// in light, in dark and in Persian (cloud-<view>-<look>.png beside the binary, with the other
// screenshots). Each look runs a program of its own.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { screenshot, until } from "./harness.mjs";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { makePng } from "./png.mjs";
import { chooseSource, clickButton, openTool } from "./tool-views.mjs";
import { account, afterImage, cloudPanel, cloudSuite, en, fa } from "./cloud-tool-steps.mjs";

const PHOTO = makePng(480, 320, (x, y) => [40 + ((x * 200) / 480) | 0, 60 + ((y * 150) / 320) | 0, 150 + (((x + y) * 80) / 800) | 0]);

// The text of a catalogue key ("tools.upscale.label") in the texts `t`.
const text = (t, key) => key.split(".").reduce((node, part) => node[part], t);

// View, its cloud tool, and the keys of its sidebar entry, run button and after label.
const VIEWS = [
  ["upscale", "upscale", "tools.upscale.label", "tools.upscale.label", "upscaleView.afterUpscaled"],
  ["background-remover", "background-removal", "tools.background-remover.label", "backgroundRemoverView.removeBackground", "backgroundRemoverView.afterResult"],
  ["depth-map-generator", "depth", "tools.depth-map-generator.label", "depthMapGeneratorView.generateDepthMap", "depthMapGeneratorView.afterResult"],
  ["object-mask-generator", "object-mask", "tools.object-mask-generator.label", "objectMaskGeneratorView.generateMask", "objectMaskGeneratorView.afterMask"],
].map(([id, cloudTool, label, run, after]) => ({
  id,
  cloudTool,
  label: (t) => text(t, label),
  run: (t) => text(t, run),
  after: (t) => text(t, after),
  ...(id === "object-mask-generator" ? { prompt: "car" } : {}),
}));

describe("the local tools in cloud mode, in light, dark and Persian", () => {
  const suite = cloudSuite(account({ status: { account_required: true } }));

  for (const [look, settings, t] of [
    ["light", { language: "en", theme: "light" }, en],
    ["dark", { language: "en", theme: "dark" }, en],
    ["fa", { language: "fa", theme: "light" }, fa],
  ]) {
    it(`shows each view's cloud panel and result (${look})`, async () => {
      const view = await suite.start(VIEWS[0].label(t), { settings, files: { "photo.png": PHOTO } });
      for (const tool of VIEWS) {
        await openTool(view.driver, tool.label(t));
        await clickButton(view.driver, t.toolEngine.cloud, '[data-slot="toggle-group-item"]');
        await until(async () => (await cloudPanel(view.driver)).models?.[0]?.chosen, "the cloud picker");
        await chooseSource(view.driver, path.join(view.work, "photo.png"), [t.common.openAnImage, t.common.changeImage]);
        if (tool.prompt) await (await view.driver.findElement({ css: "#object-mask-prompt" })).sendKeys(tool.prompt);
        await clickButton(view.driver, tool.run(t));
        await until(() => afterImage(view.driver, tool.after(t)), `the ${tool.id} result`);
        // The descriptions follow the interface's language.
        const first = defaultPricing().models.find((m) => m.capabilities?.tool === tool.cloudTool);
        assert.equal((await cloudPanel(view.driver)).models[0].description, first.descriptions[look === "fa" ? "fa" : "en"]);
        await screenshot(view.driver, `cloud-${tool.id}-${look}`);
      }
    });
  }
});
