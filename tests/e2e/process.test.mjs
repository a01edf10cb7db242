import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { binary, invokeInPage, launch, privateFolders, readLog, waitForPage } from "./harness.mjs";

function probe(executable, extraArgs = []) {
  const folders = privateFolders();
  const run = spawnSync(executable, [...extraArgs, "--probe-onnxruntime"], {
    env: { ...process.env, ...folders.env },
    timeout: 60_000,
  });
  return { status: run.status, log: readLog(folders.logFile) };
}

describe("the process", () => {
  it("probes ONNX Runtime beside the executable and exits 0 without a window", () => {
    const { status, log } = probe(binary, ["--some-other-argument"]);
    assert.equal(status, 0);
    assert.match(log, /INFO app_lib: probe: loading onnxruntime in isolation, nothing else initialised\n/);
    assert.match(log, /INFO app_lib: probe: RUNTIME LOADED in \d+ms\n/);
    assert.doesNotMatch(log, /setup\(\) entered/);
  });

  it("exits 0 from the probe when the library is missing, logging why", () => {
    const folder = mkdtempSync(path.join(tmpdir(), "korvane-alone-"));
    const alone = path.join(folder, "korvane");
    copyFileSync(binary, alone);
    execFileSync("chmod", ["755", alone]);
    const { status, log } = probe(alone);
    rmSync(folder, { recursive: true, force: true });
    assert.equal(status, 0);
    assert.match(log, /ERROR app_lib: probe: runtime failed after \d+ms: \S/);
  });

  it("exits 0 when the user closes the main window, after the start-up lines in order", async () => {
    const folders = privateFolders();
    const child = spawn(binary, [], { env: { ...process.env, ...folders.env }, stdio: "ignore" });
    const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    try {
      // xdotool's search walks the window tree while the toolkit still creates and destroys
      // helper windows, which can end it with BadWindow; such a walk is simply repeated.
      for (let attempt = 1; ; attempt++) {
        try {
          execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Korvane$", "windowactivate", "--sync"], {
            timeout: 30_000,
            stdio: "pipe",
          });
          break;
        } catch (error) {
          if (attempt >= 5 || !String(error.stderr ?? error.message).includes("BadWindow")) throw error;
          await new Promise((r) => setTimeout(r, 200));
        }
      }
      // The page has loaded once the Ready line is there; then close through the window manager.
      for (let i = 0; i < 100 && !readLog(folders.logFile).includes("RunEvent::Ready"); i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      execFileSync("xdotool", ["key", "--clearmodifiers", "alt+F4"]);
      assert.equal(await exited, 0);
    } finally {
      child.kill("SIGKILL");
    }
    const log = readLog(folders.logFile);
    const order = [
      "setup() entered",
      "window: monitor 1920x1080 scale 1.00, work area 1920x1080 at (0, 0), window ",
      "app_lib::webview: webview: 2.",
      "setup() returning Ok, entering run loop",
      "RunEvent::Ready — window is up, app is running",
    ].map((line) => log.indexOf(line));
    assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), `start-up lines out of order:\n${log}`);
  });

  it("clears what ended runs left behind, and quits cleanly on SIGTERM without its temporary folder", async () => {
    const folders = privateFolders();
    const temp = path.join(folders.root, "tmp");
    const gallery = path.join(folders.root, "gallery");
    const data = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");
    for (const dir of [temp, gallery, data]) mkdirSync(dir, { recursive: true });
    const twoDaysAgo = new Date(Date.now() - 2 * 86_400_000);
    const make = (file, { dir = false, mode = 0o700, old = false } = {}) => {
      if (dir) {
        mkdirSync(file, { mode });
        writeFileSync(path.join(file, "partial-trim.mp4"), "x".repeat(1000));
      } else {
        writeFileSync(file, "partial");
      }
      if (old) utimesSync(file, twoDaysAgo, twoDaysAgo);
      return file;
    };
    const ended = spawnSync("true").pid;
    const gone = [
      make(path.join(temp, `korvane-${ended}-aB3dE9`), { dir: true }),
      make(path.join(temp, "korvane-Qw12Er"), { dir: true, old: true }),
      make(path.join(gallery, ".20250101-000000000.AbC123.part"), { old: true }),
      make(path.join(data, ".settings.json.tmp-0123456789abcdef"), { old: true }),
    ];
    const kept = [
      make(path.join(temp, `korvane-${process.pid}-live01`), { dir: true }),
      make(path.join(temp, `korvane-${ended}-open01`), { dir: true, mode: 0o755 }),
      make(path.join(temp, "korvane-Fresh1"), { dir: true }),
      make(path.join(gallery, ".20250102-000000000.DeF456.part")),
      make(path.join(gallery, "model.onnx.part"), { old: true }),
    ];
    const record = JSON.stringify({ state: { galleryFolder: gallery }, version: 1 });
    writeFileSync(path.join(data, "settings.json"), JSON.stringify({ "korvane-settings": record }));

    const program = await launch({ folders, env: { TMPDIR: temp } });
    try {
      await waitForPage(program.driver);
      for (let i = 0; i < 300 && !program.log().includes("start-up: removed"); i++) await new Promise((r) => setTimeout(r, 100));
      assert.match(program.log(), /INFO app_lib: start-up: removed 2 temporary folder\(s\) of earlier runs and 2 partial file\(s\), \d+ bytes\n/);
      for (const file of gone) assert.equal(existsSync(file), false, file);
      for (const file of kept) assert.equal(existsSync(file), true, file);

      const own = (await invokeInPage(program.driver, "plugin:path|resolve_directory", { directory: "Temp" })).ok;
      const pid = Number(/korvane-(\d+)-[A-Za-z0-9]{6}$/.exec(own)?.[1]);
      assert.ok(existsSync(own) && pid > 0, own);
      process.kill(pid, "SIGTERM");
      assert.equal(await program.exitCode(30_000), 0);
      assert.equal(existsSync(own), false);
      assert.match(program.log(), /INFO app_lib: quitting on a termination signal\n/);
    } finally {
      await program.quit();
    }
  });
});
