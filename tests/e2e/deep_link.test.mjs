import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, describe, it } from "node:test";
import { binary, invokeInPage, launch, until, waitForPage } from "./harness.mjs";

const KEY = "kv_e2e_9f8e7d6c5b4a39281706";
const LINK = `korvane://activate?key=${KEY}`;
const LATER_LINK = `korvane://activate?key=${KEY}2`;
const FLOODED_LINK = `korvane://activate?key=${KEY}3`;
const HANDLER = 900001;

// Starts the program a second time in the running one's environment; resolves to its exit
// code and how long it ran.
function secondLaunch(env, args) {
  const started = Date.now();
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: "ignore" });
  const killer = setTimeout(() => child.kill("SIGKILL"), 30_000);
  return new Promise((resolve) =>
    child.on("exit", (code, signal) => {
      clearTimeout(killer);
      resolve({ code, signal, ms: Date.now() - started });
    }),
  );
}

// The test's own listener records what reaches the page. Its sink replaces the page's for the
// rest of this program's life, which only this test uses.
async function recordDeepLinkEvents(driver) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__deepLinkEvents = [];
     window.__KORVANE_IPC__.setEventSink((id, event) => { if (id === arguments[0]) window.__deepLinkEvents.push(event); });
     window.__KORVANE_IPC__.post("plugin:event|listen", JSON.stringify({ event: "deep-link://new-url", target: null, handler: arguments[0] }))
       .then((reply) => done(reply), (e) => done(String(e)));`,
    HANDLER,
  );
}

const recorded = (driver) => driver.executeScript("return window.__deepLinkEvents");

describe("deep links", () => {
  let program;
  after(async () => program?.quit());

  it("a second launch with a link hands it to the running program and exits 0", async () => {
    program = await launch();
    const { driver } = program;
    await waitForPage(driver);
    assert.deepEqual(await invokeInPage(driver, "plugin:deep-link|get_current"), { ok: null, raw: "1null" });
    assert.equal(await recordDeepLinkEvents(driver), `1${HANDLER}`);

    const second = await secondLaunch(program.env, [LINK]);
    assert.deepEqual([second.code, second.signal], [0, null]);
    assert.ok(second.ms < 15_000, `the second launch took ${second.ms} ms`);

    await driver.wait(async () => (await recorded(driver)).length > 0, 30_000);
    assert.deepEqual((await invokeInPage(driver, "plugin:deep-link|get_current")).ok, [LINK]);

    // A launch without a link only brings the window forward. Hand-overs reach the page in
    // order, so a later link shows that neither launch delivered anything more.
    const plain = await secondLaunch(program.env, []);
    assert.equal(plain.code, 0);
    const later = await secondLaunch(program.env, [LATER_LINK]);
    assert.equal(later.code, 0);
    await driver.wait(async () => (await recorded(driver)).length >= 2, 30_000);
    assert.deepEqual(await recorded(driver), [
      { event: "deep-link://new-url", payload: [LINK] },
      { event: "deep-link://new-url", payload: [LATER_LINK] },
    ]);

    const log = program.log();
    assert.match(log, /setup\(\) returning Ok, entering run loop/);
    assert.ok(!log.includes(KEY), "the app log must not contain the activation key");

    // Written beside the start, off the main thread: waited for, not assumed.
    const entry = path.join(program.env.XDG_DATA_HOME, "applications", "com.korvane.desktop.desktop");
    const text = await until(() => existsSync(entry) && readFileSync(entry, "utf8"), "the desktop entry");
    assert.ok(text.includes(`\nExec=${binary} %u\n`), text);
    assert.ok(text.includes("\nMimeType=x-scheme-handler/korvane;\n"), text);
  });

  it("a launch behind silent local clients that hold the channel still hands its link over", async () => {
    const { driver, env } = program;
    const socketPath = path.join(env.XDG_RUNTIME_DIR, "com.korvane.desktop", "instance.sock");
    // Connected and never a byte sent: more of them than the running program reads at a time,
    // and than its listen queue holds.
    const silent = await Promise.all(
      Array.from({ length: 80 }, () =>
        new Promise((resolve) => {
          const socket = net.createConnection({ path: socketPath }, () => resolve(socket));
          socket.on("error", () => resolve(socket));
        }),
      ),
    );
    try {
      const flooded = await secondLaunch(env, [FLOODED_LINK]);
      assert.deepEqual([flooded.code, flooded.signal], [0, null], `after ${flooded.ms} ms`);
      await driver.wait(async () => (await recorded(driver)).length >= 3, 30_000);
      assert.deepEqual((await recorded(driver))[2], { event: "deep-link://new-url", payload: [FLOODED_LINK] });
    } finally {
      for (const socket of silent) socket.destroy();
    }
  });
});
