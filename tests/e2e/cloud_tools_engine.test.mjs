// The engine choice of the local tools around their server models: without a connected account
// (the server requiring one) the cloud panel says so and nothing can run; a stored model id the
// catalogue no longer lists leaves the tool on this computer; and with the processor answering
// unsupported (the test build's --cpu-status) the notice takes the view's place, offering
// "Use a cloud model instead" only for a tool with server models.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { appData, launch, testCatalogueBinary, until, waitForPage } from "./harness.mjs";
import { chooseSource, clickButton, openTool } from "./tool-views.mjs";
import { SMALL_SOURCE, ZONES, account, chooseCloud, cloudPanel, cloudSuite, en } from "./cloud-tool-steps.mjs";

const runButton = (driver, text) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll('[data-slot="local-tool-panel"] button')].find((e) => e.textContent.trim() === arguments[0]);
     return b ? { disabled: b.disabled } : null;`,
    text,
  );

const cpuPanel = (driver) =>
  driver.executeScript(`
    const panel = document.querySelector('[data-slot="cpu-unsupported-panel"]');
    return panel && { title: panel.querySelector("h2").textContent, text: panel.querySelector("p").textContent, buttons: [...panel.querySelectorAll("button")].map((b) => b.textContent.trim()) };`);

describe("the local tools' engine choice", () => {
  const suite = cloudSuite(account({ status: { account_required: true } }));

  it("asks for an account in cloud mode while none is connected, and runs nothing", async () => {
    // A first start with the account fetches the catalogue into its cache; the second starts
    // without the key, with the cached catalogue.
    const first = await suite.start(en.tools["background-remover"].label, { files: { "small.png": SMALL_SOURCE } });
    await chooseCloud(first.driver);
    const cache = path.join(appData(first.folders), "catalog-cache.json");
    await until(() => existsSync(cache) && readFileSync(cache, "utf8").includes("stand-in/background-removal"), "the cached catalogue");
    await first.program.quit();
    keyring.clear();

    const second = await launch({ folders: first.folders, env: suite.standIn.env });
    suite.programs.push(second);
    await waitForPage(second.driver);
    await openTool(second.driver, en.tools["background-remover"].label);
    const panel = await until(async () => {
      const now = await cloudPanel(second.driver);
      return now.models && now;
    }, "the cloud panel of the stored model");
    assert.equal(panel.accountNotice, en.toolEngine.connectAccount);
    await chooseSource(second.driver, path.join(first.work, "small.png"), ZONES);
    assert.deepEqual(await until(() => runButton(second.driver, en.backgroundRemoverView.removeBackground), "the run button"), { disabled: true });
    // On this computer no account is needed.
    await clickButton(second.driver, en.toolEngine.local, '[data-slot="toggle-group-item"]');
    await until(async () => (await runButton(second.driver, en.backgroundRemoverView.removeBackground))?.disabled === false, "the local run");
    assert.equal((await cloudPanel(second.driver)).accountNotice, null);
  });

  it("stays on this computer when the stored model is no longer in the catalogue", async () => {
    const view = await suite.start(en.tools["depth-map-generator"].label, {
      settings: { toolCloudModels: { depth: "stand-in/retired-depth" } },
    });
    const panel = await until(async () => {
      const now = await cloudPanel(view.driver);
      return now.toggle && now;
    }, "the engine toggle");
    assert.deepEqual(panel.toggle.map((item) => [item.text, item.on]), [[en.toolEngine.local, true], [en.toolEngine.cloud, false]]);
    assert.equal(panel.models, null);
    assert.equal(await view.driver.executeScript(`return !!document.querySelector('[data-slot="model-comparison-table"]')`), true);
  });

  it("shows the processor notice, with the way to a server model only where the tool has one", async () => {
    // The depth tool loses its server models; the upscale view keeps its own.
    const pricing = defaultPricing();
    suite.standIn.server.patchScenario({ pricing: { ...pricing, models: pricing.models.filter((m) => m.capabilities?.tool !== "depth") } });
    const empty = path.join(mkdtempSync(path.join(tmpdir(), "korvane-e2e-catalogue-")), "catalogue.json");
    writeFileSync(empty, "[]");
    const view = await suite.start(en.tools.upscale.label, {
      program: testCatalogueBinary,
      args: [`--model-catalogue=${empty}`, "--cpu-status=no_avx2"],
    });
    const withCloud = await until(async () => {
      const now = await cpuPanel(view.driver);
      return now?.buttons.length && now;
    }, "the processor notice with its button");
    assert.deepEqual(withCloud, { title: en.cpuSettings.label, text: en.cpuSettings.noAvx2, buttons: [en.toolEngine.useCloudInstead] });

    // The upscale view's notice stays until the depth view has replaced it.
    await openTool(view.driver, en.tools["depth-map-generator"].label, '[data-slot="cpu-unsupported-panel"]');
    const withoutCloud = await until(async () => {
      const now = await cpuPanel(view.driver);
      return now?.buttons.length === 0 && now;
    }, "the depth view's notice without the button");
    assert.deepEqual(withoutCloud, { title: en.cpuSettings.label, text: en.cpuSettings.noAvx2, buttons: [] });

    await openTool(view.driver, en.tools.upscale.label, '[data-slot="cpu-unsupported-panel"]');
    await clickButton(view.driver, en.toolEngine.useCloudInstead);
    const panel = await until(async () => {
      const now = await cloudPanel(view.driver);
      return now.models && now;
    }, "the view in cloud mode");
    assert.equal(panel.models[0].chosen, true);
    assert.deepEqual(panel.toggle.map((item) => [item.text, item.on, item.disabled]), [
      [en.toolEngine.local, false, true],
      [en.toolEngine.cloud, true, false],
    ]);
  });
});
