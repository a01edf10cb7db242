// Model downloads through the page's bridge. The test build reads its catalogue from a file
// naming the loopback model server, which serves the stand-in models: a download reports its
// progress, a pause half-way keeps the partial file, the next download resumes it with a
// range request, and a discard removes it. The program itself has no download source here.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, privateFolders, testCatalogueBinary, waitForPage } from "./harness.mjs";
import { makeStandInModels, startModelServer, writeCatalogue } from "./model-server.mjs";

const HANDLER = 7301;
const NAMES = [
  "depth-estimator-fast.bin",
  "object-detect-fast.bin",
  "object-detect-quality.bin",
  "background-remover-fast.bin",
];

// Records every "model-download-progress" payload that reaches the page. The test's sink
// replaces the page's for the rest of this program's life.
function recordProgress(driver) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__progress = [];
     window.__KORVANE_IPC__.setEventSink((id, event) => { if (id === arguments[0]) window.__progress.push(event.payload); });
     window.__KORVANE_IPC__.post("plugin:event|listen", JSON.stringify({ event: "model-download-progress", target: null, handler: arguments[0] }))
       .then((reply) => done(reply), (e) => done(String(e)));`,
    HANDLER,
  );
}

const progressOf = (driver, file) =>
  driver.executeScript("return window.__progress.filter((p) => p.filename === arguments[0])", file);

// Starts a download without waiting for it; its answer lands in window.__downloads[file].
function startDownload(driver, file) {
  return driver.executeScript(
    `window.__downloads ??= {};
     const file = arguments[0];
     window.__downloads[file] = null;
     window.__KORVANE_IPC__.post("download_model_file", JSON.stringify({ filename: file })).then(
       (reply) => (window.__downloads[file] = { ok: reply[0] === "1", value: JSON.parse(reply.slice(1)) }),
       (e) => (window.__downloads[file] = { failed: String(e) }));`,
    file,
  );
}

async function downloadAnswer(driver, file) {
  let answer = null;
  await driver.wait(async () => (answer = await driver.executeScript("return window.__downloads[arguments[0]]", file)) !== null, 30_000);
  return answer;
}

// Runs the program's executable without the driver and answers how it ended.
function runDirectly(program, args, env) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.on("exit", (code) => resolve({ code, stderr }));
  });
}

describe("model downloads in the test build", () => {
  let work;
  let models;
  let server;
  let catalogueFile;
  let program;
  let modelsFolder;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "korvane-models-"));
    models = path.join(work, "served");
    mkdirSync(models);
    makeStandInModels(models);
    server = await startModelServer({ folder: models });
    catalogueFile = path.join(work, "catalogue.json");
    writeCatalogue(catalogueFile, server, models, NAMES);
    const folders = privateFolders();
    modelsFolder = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "models");
    program = await launch({ folders, program: testCatalogueBinary, args: [`--model-catalogue=${catalogueFile}`] });
    await waitForPage(program.driver);
    assert.equal(await recordProgress(program.driver), `1${HANDLER}`);
  });
  after(async () => {
    await program?.quit();
    await server?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("downloads a stand-in with progress events that carry its size", async () => {
    const { driver } = program;
    const file = "depth-estimator-fast.bin";
    const size = statSync(path.join(models, file)).size;
    assert.deepEqual(await invokeInPage(driver, "check_model_exists", { filename: file }), { ok: false, raw: "1false" });
    assert.deepEqual((await invokeInPage(driver, "download_model_file", { filename: file })).ok, { status: "Completed" });

    const events = await progressOf(driver, file);
    assert.ok(events.length > 0, "progress events arrived");
    assert.ok(events.every((e) => e.total === size), JSON.stringify(events));
    assert.equal(events.at(-1).downloaded, size);
    assert.deepEqual(readFileSync(path.join(modelsFolder, file)), readFileSync(path.join(models, file)));
    assert.equal(existsSync(path.join(modelsFolder, `${file}.part`)), false);
    assert.deepEqual((await invokeInPage(driver, "check_model_exists", { filename: file })).ok, true);
  });

  it("pauses half-way keeping the partial file, and resumes it with a range request", async () => {
    const { driver } = program;
    const file = "object-detect-fast.bin";
    const source = readFileSync(path.join(models, file));
    server.setThrottle({ chunkBytes: 16, delayMs: 40 });
    await startDownload(driver, file);
    await driver.wait(async () => (await progressOf(driver, file)).some((e) => e.downloaded > 0 && e.downloaded < e.total), 30_000);
    assert.deepEqual(await invokeInPage(driver, "pause_model_download", { filename: file }), { ok: null, raw: "1null" });
    assert.deepEqual(await downloadAnswer(driver, file), { ok: true, value: { status: "Paused" } });
    server.setThrottle(null);

    const part = readFileSync(path.join(modelsFolder, `${file}.part`));
    assert.ok(part.length > 0 && part.length < source.length, `the partial file holds ${part.length} of ${source.length} bytes`);
    assert.deepEqual(part, source.subarray(0, part.length));
    assert.equal(existsSync(path.join(modelsFolder, file)), false);
    assert.deepEqual(await invokeInPage(driver, "pause_model_download", { filename: file }), { error: "not_in_progress" });

    assert.deepEqual((await invokeInPage(driver, "download_model_file", { filename: file })).ok, { status: "Completed" });
    const last = server.downloads(file).at(-1);
    assert.deepEqual([last.range, last.status], [`bytes=${part.length}-`, 206]);
    assert.deepEqual(readFileSync(path.join(modelsFolder, file)), source);
    assert.equal(existsSync(path.join(modelsFolder, `${file}.part`)), false);
    const events = await progressOf(driver, file);
    assert.equal(events.at(-1).downloaded, source.length);
    assert.ok(events.every((e) => e.total === source.length));
  });

  it("discards the partial file of a paused download", async () => {
    const { driver } = program;
    const file = "object-detect-quality.bin";
    server.setThrottle({ chunkBytes: 16, delayMs: 40 });
    await startDownload(driver, file);
    await driver.wait(async () => (await progressOf(driver, file)).some((e) => e.downloaded > 0), 30_000);
    await invokeInPage(driver, "pause_model_download", { filename: file });
    assert.deepEqual(await downloadAnswer(driver, file), { ok: true, value: { status: "Paused" } });
    server.setThrottle(null);
    assert.ok(existsSync(path.join(modelsFolder, `${file}.part`)));

    assert.deepEqual(await invokeInPage(driver, "discard_model_download", { filename: file }), { ok: null, raw: "1null" });
    assert.equal(existsSync(path.join(modelsFolder, `${file}.part`)), false);
    assert.deepEqual((await invokeInPage(driver, "check_model_exists", { filename: file })).ok, false);
  });

  it("refuses to start without a catalogue it can use", async () => {
    const { env } = privateFolders();
    const bad = path.join(work, "bad.json");
    const cases = [
      [[], "needs --model-catalogue"],
      [[`--model-catalogue=${path.join(work, "absent.json")}`], "cannot read"],
      [[`--model-catalogue=${bad}`, "{"], "not a JSON list"],
      [
        [`--model-catalogue=${bad}`, JSON.stringify([{ file: "a.bin", urls: ["https://example.com/a.bin"], sha256: "0".repeat(64) }])],
        "must begin with http://127.0.0.1:",
      ],
      [[`--model-catalogue=${bad}`, JSON.stringify([{ file: "a.bin", urls: [`${server.origin}/models/a.bin`], sha256: "00" }])], "64 lower-case hexadecimal"],
      [
        [`--model-catalogue=${bad}`, JSON.stringify([{ file: "a.bin", urls: [`${server.origin}/models/a.bin`], sha256: "AB".repeat(32) }])],
        "64 lower-case hexadecimal",
      ],
    ];
    for (const [[arg, contents], message] of cases) {
      if (contents !== undefined) writeFileSync(bad, contents);
      const { code, stderr } = await runDirectly(testCatalogueBinary, arg ? [arg] : [], env);
      assert.equal(code, 101, stderr);
      assert.ok(stderr.includes(message), `${message}: ${stderr}`);
    }
  });
});

describe("downloads of the program itself", () => {
  let program;
  let server;
  let work;
  after(async () => {
    await program?.quit();
    await server?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("has no download source for a missing model, and takes no catalogue from its command line", async () => {
    work = mkdtempSync(path.join(tmpdir(), "korvane-models-"));
    makeStandInModels(work);
    server = await startModelServer({ folder: work });
    const catalogueFile = path.join(work, "catalogue.json");
    writeCatalogue(catalogueFile, server, work, ["depth-estimator-fast.bin"]);
    program = await launch({ args: [`--model-catalogue=${catalogueFile}`] });
    await waitForPage(program.driver);
    assert.deepEqual(await invokeInPage(program.driver, "download_model_file", { filename: "depth-estimator-fast.bin" }), {
      error: "download_unavailable",
    });
    assert.deepEqual(server.requests, []);
  });
});
