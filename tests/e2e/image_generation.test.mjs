// The image generation view in the real program against the stand-in API server: a prompt-only
// job is sent with the default model's fields, its result is shown and saved into the gallery
// folder with its record, and the recent-results strip hands the saved result back as the
// next base image; a gallery "folder" that is a file stops the job before anything is sent.
// Screenshots of the view with a result, in English light and dark and in
// Persian, land in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as harness from "./harness.mjs";

const { invokeInPage, launch, privateFolders, screenshot, startApiStandIn, until, waitForPage } = harness;

const KEY = "kv_EndToEndImageGenerationKey_000000000000001";
const ENTRY = ["xdg:schema", "com.korvane.desktop.ApiKey", "service", "korvane-desktop", "user", "api_key"];
const keyring = {
  store: (key) => execFileSync("secret-tool", ["store", "--label=Korvane API key", ...ENTRY], { input: key }),
  clear: () => {
    try {
      execFileSync("secret-tool", ["clear", "service", "korvane-desktop", "user", "api_key"]);
    } catch {
      // nothing stored
    }
  },
};
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function seededFolders(settings) {
  const folders = privateFolders();
  const appData = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");
  mkdirSync(appData, { recursive: true });
  const gallery = mkdtempSync(path.join(folders.root, "gallery-"));
  writeFileSync(
    path.join(appData, "settings.json"),
    JSON.stringify({ "korvane-settings": JSON.stringify({ state: { galleryFolder: gallery, recentResultsOpen: true, ...settings }, version: 1 }) }),
  );
  return { folders, appData, gallery };
}

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const generateEnabled = (driver) =>
  driver.executeScript("const b = document.querySelector('[data-generate-button]'); return !!b && !b.disabled");

describe("image generation", () => {
  let standIn;
  before(async () => {
    standIn = await startApiStandIn({ accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }] });
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
  });

  for (const look of [
    { name: "en-light", settings: { language: "en", theme: "light" } },
    { name: "en-dark", settings: { language: "en", theme: "dark" } },
    { name: "fa", settings: { language: "fa", theme: "light" } },
  ]) {
    it(`generates from a prompt alone, saves the result and reuses it from the strip (${look.name})`, async () => {
      standIn.server.reset();
      standIn.server.setScenario({ accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }] });
      keyring.clear();
      keyring.store(KEY);
      const { folders, appData, gallery } = seededFolders(look.settings);
      const program = await launch({ folders, env: standIn.env });
      const { driver } = program;
      try {
        await waitForPage(driver);
        const prompt = await driver.findElement({ css: "#prompt" });
        await prompt.sendKeys("a red kite over the dunes ");
        await until(() => generateEnabled(driver), "the generate button", 60_000);
        await driver.executeScript("document.querySelector('[data-generate-button]').click()");

        await until(() => readdirSync(gallery).some((name) => name.endsWith(".png")), "the saved result", 60_000);
        await until(() => query(driver, '[data-slot="image-compare"][data-mode="after"]'), "the result in the viewer");
        await until(async () => !(await driver.executeScript("return document.querySelector('[data-generate-button]').textContent.includes('…')")), "the job to end");

        const submits = standIn.server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");
        assert.ok(submits.length >= 1);
        const [first] = submits;
        assert.deepEqual(
          first.multipart.map((field) => field.name),
          ["prompt", "model", "aspect_ratio", "image_size", "thinking_level"],
        );
        const value = (name) => first.multipart.find((field) => field.name === name).value;
        assert.equal(value("prompt"), "a red kite over the dunes ");
        assert.equal(value("model"), "gemini-3.1-flash-image");
        assert.equal(value("aspect_ratio"), "1:1");
        assert.equal(value("image_size"), "2K");
        assert.equal(value("thinking_level"), "low");
        const jobId = first.headers["x-job-id"];
        assert.match(jobId, UUID);
        for (const submit of submits) assert.equal(submit.headers["x-job-id"], jobId);

        const [png] = readdirSync(gallery).filter((name) => name.endsWith(".png"));
        const stored = JSON.parse((await invokeInPage(driver, "read_image_metadata", { path: path.join(gallery, png) })).ok);
        assert.deepEqual(Object.keys(stored), ["schemaVersion", "createdAt", "prompt", "model", "parameters", "renderPasses", "generationId"]);
        assert.equal(stored.prompt, "a red kite over the dunes ");
        assert.deepEqual(stored.parameters, { modelParams: {}, aspectRatio: "1:1", imageSize: "2K", thinkingLevel: "low" });
        assert.deepEqual(stored.renderPasses, {});
        assert.equal(stored.generationId, `interaction-${jobId.slice(0, 8)}`);

        await until(() => {
          const settings = JSON.parse(readFileSync(path.join(appData, "settings.json"), "utf8"));
          return settings["korvane-pending-jobs"] && JSON.parse(settings["korvane-pending-jobs"]).state.jobs.length === 0;
        }, "the pending job to be forgotten");
        await until(() => {
          try {
            const activity = JSON.parse(readFileSync(path.join(appData, "activity.json"), "utf8"));
            const [entry] = JSON.parse(activity["korvane-activity"]).state.entries;
            return entry?.status === "completed" && entry.resultPath === path.join(gallery, png);
          } catch {
            return false;
          }
        }, "the completed activity entry");

        await screenshot(driver, `image-generation-result-${look.name}`);

        // The strip lists the saved result; choosing it makes it the base image.
        await until(() => query(driver, `[data-recent-result="${png}"]`), "the strip's entry");
        await driver.executeScript(`document.querySelector('[data-recent-result="${png}"]').click()`);
        await until(
          () => driver.executeScript("return [...document.querySelectorAll('[data-slot=image-compare-mode-toggle] button')].length === 3"),
          "before, after and compare",
        );
      } finally {
        await program.quit();
        await program.exitCode();
      }
    });
  }

  it("submits nothing when the gallery folder is a file, and says to choose a folder", async () => {
    standIn.server.reset();
    standIn.server.setScenario({ accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }] });
    keyring.clear();
    keyring.store(KEY);
    const { folders, appData, gallery } = seededFolders({ language: "en", theme: "light" });
    const notAFolder = path.join(gallery, "not-a-folder");
    writeFileSync(notAFolder, "x");
    const settingsFile = path.join(appData, "settings.json");
    const seeded = JSON.parse(readFileSync(settingsFile, "utf8"));
    const state = JSON.parse(seeded["korvane-settings"]);
    state.state.galleryFolder = notAFolder;
    writeFileSync(settingsFile, JSON.stringify({ "korvane-settings": JSON.stringify(state) }));
    const program = await launch({ folders, env: standIn.env });
    const { driver } = program;
    try {
      await waitForPage(driver);
      await (await driver.findElement({ css: "#prompt" })).sendKeys("a kite");
      await until(() => generateEnabled(driver), "the generate button", 60_000);
      await driver.executeScript("document.querySelector('[data-generate-button]').click()");
      const alert = await until(
        () => driver.executeScript("return document.querySelector('[data-slot=generate-messages] [role=alert]')?.textContent ?? null"),
        "the error under the button",
      );
      assert.equal(alert, "Set a gallery folder in Settings first");
      assert.ok(!standIn.server.journal().some((r) => r.method === "POST" && r.path === "/jobs"));
      const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
      const pending = settings["korvane-pending-jobs"];
      assert.ok(pending === undefined || JSON.parse(pending).state.jobs.length === 0);
    } finally {
      await program.quit();
      await program.exitCode();
    }
  });
});
