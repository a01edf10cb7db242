// Generation jobs of an earlier run in the real program, against the stand-in API server:
// settings.json and activity.json are seeded as a run that closed mid-job leaves them. At
// start the program saves a finished job's PNG into the gallery with its stored record,
// expires a job older than 24 hours, settles an activity entry left running, keeps a job the
// server cannot answer for the next start, and shows the recovered count and the cards.
// Screenshots of the activity sheet with every status, in English light and dark and in
// Persian, land in the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as harness from "./harness.mjs";

const { binary, invokeInPage, launch, privateFolders, startApiStandIn, until, waitForPage } = harness;
const shotsDir = path.join(path.dirname(binary), "e2e-screenshots");

const KEY = "kv_EndToEndGenerationJobsKey_0000000000000001";
const HOUR = 3_600_000;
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

const ids = {
  done: "1f2e3d4c-0000-4000-8000-00000000d0e1",
  expired: "2f2e3d4c-0000-4000-8000-00000000e4b1",
  unreachable: "3f2e3d4c-0000-4000-8000-000000003e03",
  interrupted: "4f2e3d4c-0000-4000-8000-00000000f417",
  failed: "5f2e3d4c-0000-4000-8000-00000000fa11",
  heldLost: "6f2e3d4c-0000-4000-8000-0000000000aa",
  heldRecovering: "7f2e3d4c-0000-4000-8000-0000000000bb",
};

const record = (state, version = 0) => JSON.stringify({ state, version });
const imageMetadata = {
  schemaVersion: "1.0",
  prompt: "a lighthouse at dusk",
  model: "gemini-3.1-flash-image",
  generationId: null,
  createdAt: "2026-01-01T10:00:00.000Z",
};

function seededFolders(settings) {
  const folders = privateFolders();
  const appData = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");
  mkdirSync(appData, { recursive: true });
  const gallery = mkdtempSync(path.join(folders.root, "gallery-"));
  const now = Date.now();
  const jobs = [
    { jobId: ids.done, modality: "image", submittedAt: now - HOUR, metadata: imageMetadata },
    { jobId: ids.expired, modality: "video", submittedAt: now - 25 * HOUR, metadata: { model: "veo-fast" } },
    { jobId: ids.unreachable, modality: "image", submittedAt: now - 2 * HOUR, metadata: { model: "gemini-3.1-flash-image" } },
    // Still running at the server when the program starts: recovery polls them in turn.
    { jobId: ids.heldLost, modality: "image", submittedAt: now - 5 * 60_000, metadata: { ...imageMetadata, prompt: "held one" } },
    { jobId: ids.heldRecovering, modality: "image", submittedAt: now - 7 * 60_000, metadata: { ...imageMetadata, prompt: "held two" } },
  ];
  const entry = (id, operation, status, ageMs, extra = {}) => ({
    id, operation, modelId: "gemini-3.1-flash-image", startedAt: now - ageMs, status, updatedAt: now - ageMs + 42_000, seen: true, ...extra,
  });
  const entries = [
    entry(ids.interrupted, "video-edit", "running", 3 * HOUR),
    entry(ids.failed, "video-upscale", "failed", 4 * HOUR, { error: "The provider refused this request." }),
    entry(ids.heldRecovering, "image-generation", "recovering", 7 * 60_000),
  ];
  writeFileSync(
    path.join(appData, "settings.json"),
    JSON.stringify({
      "korvane-settings": record({ galleryFolder: gallery, ...settings }, 1),
      "korvane-pending-jobs": record({ jobs }),
    }),
  );
  writeFileSync(path.join(appData, "activity.json"), JSON.stringify({ "korvane-activity": record({ entries }) }));
  return { folders, appData, gallery };
}

const SCENARIO = {
  accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }],
  jobs: [
    { id: ids.done, key: KEY, statuses: ["done"] },
    { id: ids.unreachable, key: KEY, statuses: ["pending"] },
    { id: ids.heldLost, key: KEY, statuses: ["pending"] },
    { id: ids.heldRecovering, key: KEY, statuses: ["pending"] },
  ],
  routes: { [`GET /jobs/${ids.unreachable}`]: { status: 404, error: "job not found", code: "job_not_found" } },
};

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const textOf = (driver, selector) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);

async function screenshot(driver, name) {
  mkdirSync(shotsDir, { recursive: true });
  await until(
    () => driver.executeScript("return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)"),
    "animations to end",
  );
  // Two frames on, so that a scroll just made has been painted.
  await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  writeFileSync(path.join(shotsDir, `${name}.png`), await driver.takeScreenshot(), "base64");
}

describe("generation jobs of an earlier run", () => {
  let standIn;
  const programs = [];
  const start = async (folders) => {
    const program = await launch({ folders, env: standIn.env });
    programs.push(program);
    await waitForPage(program.driver);
    return program;
  };

  before(async () => {
    standIn = await startApiStandIn(SCENARIO);
  });
  after(async () => {
    for (const program of programs) await program.quit();
    await standIn?.server.close();
    keyring.clear();
  });

  for (const look of [
    { name: "en-light", settings: { language: "en", theme: "light" } },
    { name: "en-dark", settings: { language: "en", theme: "dark" } },
    { name: "fa", settings: { language: "fa", theme: "light" } },
  ]) {
    it(`saves the finished job, expires the old one, settles the interrupted entry (${look.name})`, async () => {
      standIn.server.setScenario(SCENARIO);
      keyring.clear();
      keyring.store(KEY);
      const { folders, appData, gallery } = seededFolders(look.settings);
      const program = await start(folders);
      const { driver } = program;
      try {

      // The first job is saved while the held ones are still polled.
      await until(() => readdirSync(gallery).some((name) => name.endsWith(".png")), "the first saved result", 60_000);
      await until(
        () => standIn.server.journal().some((r) => r.path === `/jobs/${ids.heldLost}` && r.status === 200),
        "the held job's polls",
      );
      await driver.executeScript("document.querySelector('[data-activity-centre]').click()");
      await until(() => query(driver, '[data-activity-card="running"]'), "the activity sheet", 60_000);
      const statuses = await driver.executeScript(
        "return [...document.querySelectorAll('[data-activity-card]')].map((c) => c.getAttribute('data-activity-card'))",
      );
      assert.deepEqual([...statuses].sort(), ["completed", "expired", "failed", "failed", "failed", "recovering", "running"]);
      if (look.name === "en-light") {
        const failed = await driver.executeScript(
          "return [...document.querySelectorAll('[data-activity-card=\"failed\"]')].map((c) => c.textContent).join('|')",
        );
        assert.match(failed, /Interrupted — the app closed before this finished\./);
        assert.match(await textOf(driver, '[data-activity-card="completed"]'), /Ready/);
        assert.match(await textOf(driver, '[data-activity-card="expired"]'), /Result expired/);
        assert.match(await textOf(driver, '[data-activity-card="recovering"]'), /Waiting to recover/);
      }
      const side = await driver.executeScript("return document.querySelector('[data-slot=\"sheet-content\"]').dataset.side");
      assert.equal(side, look.name === "fa" ? "left" : "right");
      await screenshot(driver, `activity-sheet-${look.name}`);
      // The window shows the newest cards; the list's end holds the running and recovering ones.
      const scrolled = await driver.executeScript(`
        const list = document.querySelector('[data-slot="sheet-content"] ul').parentElement;
        list.scrollTop = list.scrollHeight;
        const box = list.getBoundingClientRect();
        return ["running", "recovering"].every((status) => {
          const card = list.querySelector('[data-activity-card="' + status + '"]').getBoundingClientRect();
          return card.top >= box.top && card.bottom <= box.bottom;
        });`);
      assert.ok(scrolled, "the running and recovering cards in view at the list's end");
      await screenshot(driver, `activity-sheet-${look.name}-end`);

      // The held jobs finish: each is saved once, then the notice counts all three.
      for (const id of [ids.heldLost, ids.heldRecovering]) {
        const answer = await fetch(`${standIn.server.control}/jobs/${id}`, {
          method: "PUT",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ statuses: ["done"] }),
        });
        assert.equal(answer.status, 200);
      }
      await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
      await until(() => query(driver, '[data-recovered-jobs="3"]'), "the recovered-jobs notice", 60_000);
      const pngs = readdirSync(gallery).filter((name) => name.endsWith(".png"));
      assert.equal(pngs.length, 3);
      const records = [];
      for (const name of pngs) {
        const text = await invokeInPage(driver, "read_image_metadata", { path: path.join(gallery, name) });
        records.push(JSON.parse(text.ok));
      }
      assert.deepEqual(
        records.map((r) => r.prompt).sort(),
        ["a lighthouse at dusk", "held one", "held two"],
      );
      assert.deepEqual(records.find((r) => r.prompt === "a lighthouse at dusk"), imageMetadata);
      const jobs = standIn.server.jobs();
      for (const id of [ids.done, ids.heldLost, ids.heldRecovering]) assert.equal(jobs[id].results, 1, id);
      assert.ok(!standIn.server.journal().some((r) => r.path.includes(ids.expired)));
      assert.ok(!standIn.server.journal().some((r) => r.method === "POST"));

      const settings = JSON.parse(readFileSync(path.join(appData, "settings.json"), "utf8"));
      assert.deepEqual(JSON.parse(settings["korvane-pending-jobs"]).state.jobs, []);
      } finally {
        // A program left running would go on polling the stand-in the next case resets.
        await program.quit();
        await program.exitCode();
      }
    });
  }
});
