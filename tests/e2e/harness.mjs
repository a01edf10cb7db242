// Starts the real program under WebKitWebDriver and gives each test a driver, the program's
// exit code and its app log. Every program gets its own XDG folders inside a temporary folder.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync, chmodSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";
import { startApiServer } from "../fixtures/api-server/main.mjs";

export const binary = path.resolve(process.env.KORVANE_BINARY ?? "../../build/korvane");
// The test build beside it: the same program with its model catalogue read from the file
// named by --model-catalogue=<file> (see model-server.mjs).
export const testCatalogueBinary = path.join(path.dirname(binary), "korvane-test-catalogue");

// The TCP port a process listens on, found through /proc: its listening socket among the
// sockets it holds. Null while it listens on none.
function listeningPort(pid) {
  let sockets;
  try {
    sockets = new Set(
      readdirSync(`/proc/${pid}/fd`)
        .map((fd) => {
          try {
            return readlinkSync(`/proc/${pid}/fd/${fd}`);
          } catch {
            return "";
          }
        })
        .filter((link) => link.startsWith("socket:["))
        .map((link) => link.slice("socket:[".length, -1)),
    );
  } catch {
    return null;
  }
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of readFileSync(table, "utf8").split("\n").slice(1)) {
      const [, local, , state, , , , , , inode] = line.trim().split(/\s+/);
      if (state === "0A" && sockets.has(inode)) return Number.parseInt(local.split(":")[1], 16);
    }
  }
  return null;
}

// Starts WebKitWebDriver on a port the system picks (--port=0), so that files running side by
// side never reach for the same one, and gives the process and the port it took.
async function startDriver(env) {
  const driverProcess = spawn("WebKitWebDriver", ["--port=0"], { env, stdio: ["ignore", "ignore", "inherit"] });
  let ended = null;
  driverProcess.on("exit", (code, signal) => (ended = signal ?? code));
  const port = await until(() => {
    if (ended !== null) throw new Error(`WebKitWebDriver ended (${ended}) before it listened`);
    return listeningPort(driverProcess.pid);
  }, "WebKitWebDriver to listen", 60_000);
  return { driverProcess, port };
}

// Every file's program folders go when its process ends with its tests passed (a whole run
// would otherwise leave gigabytes of copied models behind); a failed file keeps them, logs
// included, for a look.
const madeRoots = [];
process.on("exit", (code) => {
  if (code !== 0) return;
  for (const root of madeRoots) {
    try {
      rmSync(root, { recursive: true, force: true });
    } catch {
      // A web process still on its way out writes into its cache meanwhile: what stays is
      // only disk space, never a reason to fail the file.
    }
  }
});

export function privateFolders() {
  const root = mkdtempSync(path.join(tmpdir(), "korvane-e2e-"));
  madeRoots.push(root);
  const env = {};
  for (const name of ["XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"]) {
    env[name] = path.join(root, name.toLowerCase());
    mkdirSync(env[name], { recursive: true });
  }
  // The single-instance channel lives here: a program of one test never takes another's launch.
  env.XDG_RUNTIME_DIR = mkdtempSync(path.join(root, "run-"));
  return { root, env, logFile: path.join(env.XDG_STATE_HOME, "com.korvane.desktop", "logs", "app.log") };
}

// The program's own data folder inside `folders` (settings.json, the models, the 3D library …).
export const appData = (folders) => path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");

// settings.json as the settings store keeps it, so that a launch on `folders` starts with `state`.
export function writeSettings(folders, state) {
  mkdirSync(appData(folders), { recursive: true });
  writeFileSync(
    path.join(appData(folders), "settings.json"),
    JSON.stringify({ "korvane-settings": JSON.stringify({ state, version: 1 }) }),
  );
}

// Private folders whose settings.json holds `state`.
export function foldersWith(state = {}) {
  const folders = privateFolders();
  writeSettings(folders, state);
  return folders;
}

export function readLog(logFile) {
  return existsSync(logFile) ? readFileSync(logFile, "utf8") : "";
}

// Launches the program through the driver. The program runs inside a small wrapper that
// records its exit code, since the driver owns the process. Passing the `folders` of an
// earlier launch starts the program again on the same data (with a runtime folder of its
// own, so a previous program that is still ending cannot take the launch); `env` adds
// variables to the environment the program runs with (the returned `env` is all that differs
// from this process's). `program` is the executable (the test build, for example) and `args`
// its arguments after "--automation".
export async function launch({ folders = privateFolders(), env: extra = {}, program = binary, args = [] } = {}) {
  const env = { ...folders.env, ...extra, XDG_RUNTIME_DIR: mkdtempSync(path.join(folders.root, "run-")) };
  const exitFile = path.join(folders.root, "exit-code");
  const wrapper = path.join(folders.root, "korvane.sh");
  writeFileSync(wrapper, `#!/bin/sh\n"${program}" "$@"\necho $? > "${exitFile}"\n`);
  chmodSync(wrapper, 0o755);

  const { driverProcess, port } = await startDriver({ ...process.env, ...env });
  const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
  const driver = await WebDriver.createSession(executor, {
    "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation", ...args] },
  });
  for (const name of ["executeScript", "executeAsyncScript"]) {
    const run = driver[name].bind(driver);
    driver[name] = async (...script) => shownDeep(await run(...script));
  }

  return {
    driver,
    folders,
    env,
    logFile: folders.logFile,
    log: () => readLog(folders.logFile),
    async exitCode(ms = 10_000) {
      const until = Date.now() + ms;
      while (Date.now() < until) {
        if (existsSync(exitFile)) {
          const text = readFileSync(exitFile, "utf8").trim();
          if (text) return Number(text);
        }
        await sleep(50);
      }
      return null;
    },
    async quit() {
      await driver.quit().catch(() => undefined);
      driverProcess.kill();
    },
  };
}

// Screenshots land beside the program, in e2e-screenshots/.
export const shotsDir = path.join(path.dirname(binary), "e2e-screenshots");

// A screenshot of the window once the page has drawn a frame with what it holds now.
export async function screenshot(driver, name) {
  await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(path.join(shotsDir, `${name}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
}

// A text as the user reads it: without the marks that isolate the values filled into it
// (they have no width and no look of their own). What a page script answers reaches a suite
// so (`launch` strips every text in it); a script that compares texts in the page strips them
// with SHOWN_IN_PAGE, a function's source.
export const shown = (text) => (typeof text === "string" ? text.replace(/[\u2066-\u2069]/g, "") : text);
export const SHOWN_IN_PAGE = String.raw`(text) => text.replace(/[\u2066-\u2069]/g, "")`;
// A value as the page fills it into a text, for a selector that names an attribute's text.
export const isolated = (value) => `\u2068${value}\u2069`;

function shownDeep(value) {
  if (typeof value === "string") return shown(value);
  if (Array.isArray(value)) return value.map(shownDeep);
  if (value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([key, entry]) => [key, shownDeep(entry)]));
  }
  return value;
}

// Polls `check` until it gives a truthy value and returns that value; fails after `ms` with
// what was awaited.
export async function until(check, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

// Where the element `selector` is drawn once nothing moves it any more: no finite animation
// running in the page and the same rectangle in two frames running. A dialog opens with a zoom,
// so a rectangle read during it puts the pointer off its mark. Gives the rectangle and, for a
// canvas, its size in its own pixels.
export async function settledBox(driver, selector) {
  return (await settledBoxes(driver, [selector]))[0];
}

// The rectangles of the first elements matching `selectors`, read together in one frame once
// none of them has moved for two frames and no finite animation runs: boxes read one call
// apart may straddle a change of layout (a price or a message arriving) and so disagree.
export async function settledBoxes(driver, selectors) {
  return until(
    () =>
      driver.executeAsyncScript(
        `const [selectors, done] = arguments;
         const boxes = () => selectors.map((selector) => {
           const element = document.querySelector(selector);
           if (!element) return null;
           const r = element.getBoundingClientRect();
           return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, pixelWidth: element.width, pixelHeight: element.height };
         });
         const first = boxes();
         requestAnimationFrame(() => requestAnimationFrame(() => {
           const second = boxes();
           const still = document
             .getAnimations()
             .every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity);
           done(still && second.every(Boolean) && JSON.stringify(first) === JSON.stringify(second) ? second : null);
         }));`,
        selectors,
      ),
    `${selectors.join(", ")} to settle`,
  );
}

// Resolves once `element` has kept its place for two frames with no finite animation running on
// it or on what holds it. The driver's click lands where the element was when it was aimed, so a
// button that a result or a price arriving pushes aside gets a click meant for it on whatever
// took its place (a select beside it, which then opens and holds the page's pointer).
export async function settled(driver, element) {
  await until(
    () =>
      driver.executeAsyncScript(
        `const [element, done] = arguments;
         const place = () => { const r = element.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
         const moving = () => {
           for (let e = element; e; e = e.parentElement) {
             if (e.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity)) return true;
           }
           return false;
         };
         const first = place();
         requestAnimationFrame(() => requestAnimationFrame(() => done(element.isConnected && !moving() && place() === first)));`,
        element,
      ),
    "the element to keep its place",
  );
}

// Calls a command through the page's bridge; resolves to {ok} or {error}.
export async function invokeInPage(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__KORVANE_IPC__.post(arguments[0], JSON.stringify(arguments[1]))
       .then((reply) => done(reply[0] === "1" ? { ok: JSON.parse(reply.slice(1)), raw: reply } : { error: JSON.parse(reply.slice(1)) }),
             (e) => done({ failed: String(e) }));`,
    cmd,
    args ?? {},
  );
}

// Waits until the interface is mounted: the page has loaded, has its bridge, and its root is in
// the document with the effects of its first render run (the page marks its html element
// then). Every suite waits here before it reads the page.
export async function waitForPage(driver) {
  await driver.wait(
    async () =>
      driver.executeScript(
        "return document.readyState === 'complete' && !!window.__KORVANE_IPC__ && document.documentElement.hasAttribute('data-interface-mounted')",
      ),
    30_000,
    "the interface did not mount",
  );
}

// Until the page shows its stored language: it starts in its default one and takes the stored
// one once it has read its settings, before which a control can still move (the default is
// right-to-left) and input can land ahead of the stores.
export async function waitForLanguage(driver, language) {
  await until(() => driver.executeScript("return document.documentElement.lang === arguments[0]", language), `the interface in "${language}"`);
}

// Starts the stand-in API server (tests/fixtures/api-server) in this process with `scenario`,
// and the environment that points a launched program at it: its native side through
// KORVANE_API_BASE_URL, its page through KORVANE_TEST_API_ORIGIN (honoured under --automation,
// which every launch here passes). Close the server when the suite ends.
export async function startApiStandIn(scenario = {}) {
  const server = await startApiServer(scenario);
  return { server, env: { KORVANE_API_BASE_URL: server.origin, KORVANE_TEST_API_ORIGIN: server.origin } };
}
