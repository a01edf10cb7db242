// What the suites of the local tools' cloud half share: the stand-in API server with a
// connected account, a program started on the tool with the stand-in models placed, the cloud
// panel as the page shows it, the stand-in's journal of the tool job and the account's balance.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { TOOL_RESULTS, defaultPricing, toolResultPng } from "../fixtures/api-server/main.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { launch, privateFolders, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";
import { placeStandInModels } from "./model-server.mjs";
import { mainWindowName } from "./native-dialog.mjs";
import { makePng } from "./png.mjs";
import { chooseSource, clickButton, exportThrough, openTool, rawPixels } from "./tool-views.mjs";

export const en = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
export const fa = JSON.parse(readFileSync(new URL("../../locales/fa/common.json", import.meta.url), "utf8"));
export const KEY = "kv_EndToEndCloudToolsKey_000000000000000001";
export const CREDITS = 100;
export const ZONES = [en.common.openAnImage, en.common.changeImage];
export { TOOL_RESULTS, toolResultPng };

export const account = (extra = {}) => ({ accounts: [{ id: "main", key: KEY, credits_remaining: CREDITS, credits_total: 200 }], ...extra });

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A stand-in for the cases of one suite, closed after them with every program `start` launched.
export function cloudSuite(scenario = account()) {
  const suite = {
    standIn: null,
    programs: [],
    // A program on fresh folders with the stand-in models placed, the account's key stored (or
    // not, with `connected: false`), `settings` written and the tool `label` open; `files`
    // (name → bytes) lie in its work folder. `program` and `args` pick another executable.
    async start(label, { settings = {}, files = {}, connected = true, program, args = [] } = {}) {
      keyring.clear();
      if (connected) keyring.store(KEY);
      const folders = privateFolders();
      placeStandInModels(folders);
      // The depth map generator is hidden from the sidebar unless shown.
      writeSettings(folders, { language: "en", theme: "light", visibleTools: { "depth-map-generator": true }, ...settings });
      const work = path.join(folders.root, "work");
      mkdirSync(work);
      for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(work, name), bytes);
      const launched = await launch({ folders, env: suite.standIn.env, args, ...(program ? { program } : {}) });
      suite.programs.push(launched);
      await waitForPage(launched.driver);
      const main = await mainWindowName();
      await openTool(launched.driver, label, '[data-slot="local-tool-layout"], [data-slot="cpu-unsupported-panel"]');
      return { program: launched, driver: launched.driver, folders, work, main };
    },
  };
  before(async () => {
    suite.standIn = await startApiStandIn(scenario);
  });
  after(async () => {
    for (const program of suite.programs) await program.quit();
    await suite.standIn?.server.close();
    keyring.clear();
  });
  return suite;
}

// The side panel's engine choice as the user sees it.
export const cloudPanel = (driver) =>
  driver.executeScript(`
    const panel = document.querySelector('[data-slot="local-tool-panel"]');
    const toggle = panel?.querySelector('[data-slot="tool-engine-toggle"]');
    const picker = panel?.querySelector('[data-slot="cloud-model-picker"]');
    const form = panel?.querySelector('[data-slot="cloud-parameters-form"]');
    const text = (e) => e?.textContent.trim() ?? null;
    return {
      toggle: toggle ? [...toggle.querySelectorAll('[data-slot="toggle-group-item"]')].map((b) => ({ text: text(b), on: b.dataset.state === "on", disabled: b.disabled })) : null,
      hint: text(toggle?.querySelector("p")),
      models: picker ? [...picker.querySelectorAll('[data-slot="cloud-model"]')].map((b) => ({
        id: b.dataset.modelId,
        name: text(b.querySelector('[data-slot="cloud-model-name"]')),
        chosen: b.getAttribute("aria-pressed") === "true" && getComputedStyle(b.querySelector('[data-slot="cloud-model-check"]')).visibility === "visible",
        badges: [...b.querySelectorAll('[data-slot="badge"]')].map(text),
        credits: text(b.querySelector('[data-slot="cloud-model-credits"]')),
        description: text(b.querySelector('[data-slot="model-description"]')),
      })) : null,
      downscaleNotice: text(picker?.querySelector('[data-slot="cloud-model-downscale"]')),
      parameters: form ? [...form.children].map((row) => ({
        label: text(row.querySelector("label")),
        slider: row.querySelector('[role="slider"]') ? { value: text(row.querySelector('[data-slot="cloud-parameter-value"]')), min: row.querySelector('[role="slider"]').getAttribute("aria-valuemin"), max: row.querySelector('[role="slider"]').getAttribute("aria-valuemax") } : null,
        select: text(row.querySelector('[role="combobox"]')),
      })) : null,
      accountNotice: text(panel?.querySelector('[data-slot="cloud-account-notice"]')),
    };`);

// Switches the engine toggle to "Cloud" and waits for the picker with its first model chosen.
export async function chooseCloud(driver) {
  await clickButton(driver, en.toolEngine.cloud, '[data-slot="toggle-group-item"]');
  return until(async () => {
    const panel = await cloudPanel(driver);
    return panel.models?.[0]?.chosen && panel;
  }, "the cloud picker");
}

export async function chooseModel(driver, name) {
  await clickButton(driver, name, '[data-slot="cloud-model-name"]');
  await until(async () => (await cloudPanel(driver)).models?.find((m) => m.name === name)?.chosen, `the model ${name}`);
}

// Picks `option` in the select of the parameter labelled `label`.
export async function chooseParameterOption(driver, label, option) {
  const current = (await cloudPanel(driver)).parameters.find((p) => p.label === label).select;
  await clickButton(driver, current, '[data-slot="cloud-parameters-form"] [role="combobox"]');
  await clickButton(driver, option, '[role="option"]');
  await until(async () => (await cloudPanel(driver)).parameters.find((p) => p.label === label)?.select === option, `${label} ${option}`);
}

// The tool jobs the stand-in was sent, with their form fields by name (a file field gives
// {filename, type, size, sha256}).
export function toolJobs(server) {
  return server
    .journal()
    .filter((r) => r.method === "POST" && r.path === "/jobs" && r.outcome === "answered")
    .map((r) => ({
      jobId: r.headers["x-job-id"],
      names: r.multipart.map((f) => f.name),
      fields: Object.fromEntries(
        r.multipart.map((f) => [f.name, "value" in f ? f.value : { filename: f.filename, type: f.type, size: f.size, sha256: f.sha256 }]),
      ),
    }));
}

export async function balance(server) {
  const accounts = await (await fetch(`${server.control}/accounts`)).json();
  return accounts.find((a) => a.id === "main").credits_remaining;
}

// The after image of the frame once it has loaded: its label and natural size.
export const afterImage = (driver, label) =>
  driver.executeScript(
    `const image = [...document.querySelectorAll('[data-slot="image-compare"] img, [data-slot="single-image-view"] img')].find((i) => i.alt === arguments[0]);
     return image && image.complete && image.naturalWidth > 0 ? { width: image.naturalWidth, height: image.naturalHeight } : null;`,
    label,
  );

export const failureText = (driver) =>
  driver.executeScript(`return document.querySelector('[data-slot="tool-failure"], [data-slot="cloud-failure"]')?.textContent ?? null`);

// Asserts that an exported image holds the stand-in's pixels for `tool`, read back as
// `pixFmt` (rgb24, rgba, gray, gray16be); `points` are checked, or every pixel without them.
export function assertToolPixels(file, tool, pixFmt, { opaqueOnly = false } = {}) {
  const result = TOOL_RESULTS[tool];
  const pixels = rawPixels(file, pixFmt);
  const channels = { rgb24: 3, rgba: 4, gray: 1, gray16be: 1 }[pixFmt];
  const wide = pixFmt === "gray16be" ? 2 : 1;
  assert.equal(pixels.length, result.width * result.height * channels * wide, "the exported size");
  for (let y = 0; y < result.height; y++) {
    for (let x = 0; x < result.width; x++) {
      const expected = result.samples(x, y);
      const at = (y * result.width + x) * channels * wide;
      const got = Array.from({ length: channels }, (_, c) => (wide === 2 ? pixels.readUInt16BE(at + c * 2) : pixels[at + c]));
      // A transparent pixel's colour is not kept by every encoder: only its alpha counts.
      if (opaqueOnly && expected[3] === 0) assert.equal(got[3], 0, `alpha at ${x},${y}`);
      else assert.deepEqual(got, expected, `pixel ${x},${y}`);
    }
  }
}

// A price in the pickers' words.
export const credits_text = (count) => (count === 1 ? en.toolEngine.creditsUnit_one : en.toolEngine.creditsUnit_other).replace("{{count}}", String(count));

// The catalogue's models of a tool as its picker lists them before a source is open: name,
// badges, the estimate at the default choices and the English description.
export function expectedModels(tool) {
  return defaultPricing()
    .models.filter((m) => m.capabilities?.tool === tool)
    .map((m, index) => ({
      id: m.id,
      name: m.display_name,
      chosen: index === 0,
      badges: [...(m.featured ? [en.modelPicker.recommended] : []), ...(m.is_new ? [en.modelPicker.new] : [])],
      credits: credits_text(m.operations.generate.base_credits),
      description: m.descriptions.en,
    }));
}

// The cases every tiered tool and the object masks share on a server model: the picker, one
// run of the first model whose job, charge, frame and export are checked, and a failed job.
// `prompt(driver)` types the mask's prompt and answers the text the job must carry;
// `exported(file)` checks the export.
export function describeCloudRun(title, { label, tool, runLabel, afterLabel, exportLabel, failure, logContext, prompt, exported }) {
  describe(title, () => {
    const suite = cloudSuite(account({ status: { account_required: true } }));
    let view;

    it("offers the catalogue's models of the tool in catalogue order", async () => {
      view = await suite.start(label, { files: { "small.png": SMALL_SOURCE } });
      await until(async () => (await cloudPanel(view.driver)).toggle, "the engine toggle");
      const panel = await chooseCloud(view.driver);
      assert.deepEqual(panel.models, expectedModels(tool));
      assert.equal(panel.hint, en.toolEngine.cloudUploadsNotice);
      const first = defaultPricing().models.find((m) => m.id === panel.models[0].id);
      assert.deepEqual(
        panel.parameters.map((p) => p.label),
        first.capabilities.parameters.map((p) => p.labels.en),
      );
      assert.ok(panel.parameters.some((p) => p.slider) && panel.parameters.some((p) => p.select), JSON.stringify(panel.parameters));
      await chooseModel(view.driver, panel.models[1].name);
      assert.equal((await cloudPanel(view.driver)).downscaleNotice, en.toolEngine.mayDownscale);
      await chooseModel(view.driver, panel.models[0].name);
    });

    it("runs the first model and shows and exports the stand-in's image", async () => {
      await chooseSource(view.driver, path.join(view.work, "small.png"), ZONES);
      const sent = prompt ? await prompt(view.driver) : undefined;
      const before = await balance(suite.standIn.server);
      const estimate = Number((await cloudPanel(view.driver)).models[0].credits.match(/\d+/)[0]);
      await clickButton(view.driver, runLabel);
      const { width, height } = TOOL_RESULTS[tool];
      assert.deepEqual(await until(() => afterImage(view.driver, afterLabel), "the cloud result"), { width, height });
      const [job] = toolJobs(suite.standIn.server);
      assert.deepEqual(job.names, ["model", ...(prompt ? ["prompt"] : []), "base_image"]);
      assert.equal(job.fields.model, expectedModels(tool)[0].id);
      assert.equal(job.fields.prompt, sent);
      assert.equal(job.fields.base_image.sha256, sha256(SMALL_SOURCE));
      assert.equal(await balance(suite.standIn.server), before - estimate);
      exported(await exportThrough(view.driver, view.main, exportLabel, path.join(view.work, "cloud.png")));
    });

    it("shows a failed job with the view's text and logs it with the model", async () => {
      const model = expectedModels(tool)[0].id;
      suite.standIn.server.setScenario(
        account({ status: { account_required: true }, jobs: [{ model, statuses: [{ status: "failed", error: "boom", code: "tool_broke" }] }] }),
      );
      await clickButton(view.driver, runLabel);
      await until(async () => (await failureText(view.driver)) === failure, "the failure text");
      const line = new RegExp(`client: ${logContext} \\(model=${model.replace("/", "\\/")}\\): `);
      await until(() => line.test(view.program.log()), "the log line");
    });
  });
}

export const SMALL_SOURCE = makePng(64, 48, (x, y) => [x * 3, y * 5, 90]);
