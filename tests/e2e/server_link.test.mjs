import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { DEFAULT_KEY, parseInstallerMarker } from "../fixtures/api-server/main.mjs";
import { invokeInPage, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";

const secretToolLookup = () => {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "korvane-desktop", "user", "api_key"], { encoding: "utf8" });
  } catch {
    return ""; // no entry: secret-tool exits 1
  }
};

// The page's fetch, as its HTTP binding makes it: fetch, then fetch_send, then the body.
async function pageFetch(driver, url, headers = []) {
  const rid = await invokeInPage(driver, "plugin:http|fetch", { clientConfig: { method: "GET", url, headers, data: null } });
  if (rid.error !== undefined) return { refused: rid.error };
  const head = await invokeInPage(driver, "plugin:http|fetch_send", { rid: rid.ok });
  const body = await invokeInPage(driver, "plugin:http|fetch_read_body", { rid: head.ok.rid });
  return { status: head.ok.status, body: Buffer.from(body.ok, "base64").toString("utf8") };
}

describe("the server link in the real program", () => {
  let standIn;
  let program;
  const key = "kv_EndToEndKey_7f3a9c";
  before(async () => {
    standIn = await startApiStandIn({
      status: {
        account_required: true,
        announcements: [{ id: "maintenance", kind: "warning", dismiss_after_seconds: 5, title: { en: "Soon" }, extra: [1] }],
      },
      update: { status: "update_available", latest_version: "2.0.0", notes: "Faster", artifact: "korvane-setup-2.0.0.run" },
      artifacts: { "korvane-setup-2.0.0.run": { installer: { size: 300_000 } } },
      // The page starts this download itself at its first check; slowly enough that it is
      // still running when the download case below listens to its progress.
      routes: { "GET /mirror/main/korvane-setup-2.0.0.run": { throttle: 10_000 } },
    });
    program = await launch({ env: standIn.env });
    await waitForPage(program.driver);
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
  });

  it("checks the status through the bridge, in the record's key order", async () => {
    const reply = await invokeInPage(program.driver, "check_for_app_update", {});
    assert.equal(
      reply.raw,
      '1{"status":"update_available","latestVersion":"2.0.0","mandatory":false,"notes":"Faster","migrationUrl":"",' +
        '"accountRequired":true,"announcements":[{"id":"maintenance","kind":"warning","blocking":false,' +
        '"dismissAfterSeconds":5,"title":{"en":"Soon"},"body":{},"link":null}]}',
    );
    // The page's connection probe asks for "/status" too, with no query.
    const query = standIn.server.journal().find((r) => r.path === "/status" && r.query !== null).query;
    assert.match(query, /^app_version=1\.9\.5&install_id=[0-9a-f-]{36}&platform=linux&launch=[01]$/);
  });

  it("keeps the API key in the session keyring, where other clients see the same entry", async () => {
    const { driver } = program;
    assert.deepEqual(await invokeInPage(driver, "clear_api_key", {}), { ok: null, raw: "1null" });
    assert.deepEqual(await invokeInPage(driver, "get_api_key", {}), { ok: null, raw: "1null" });
    assert.equal(secretToolLookup(), "");
    assert.deepEqual(await invokeInPage(driver, "store_api_key", { key }), { ok: null, raw: "1null" });
    assert.equal((await invokeInPage(driver, "get_api_key", {})).ok, key);
    assert.equal(secretToolLookup(), key);
  });

  it("lets the page reach the test API server and nothing else on loopback", async () => {
    const { driver } = program;
    assert.equal((await invokeInPage(driver, "interface_api_base", {})).ok, standIn.server.origin);
    const me = await pageFetch(driver, `${standIn.server.origin}/v1/me`, [["X-Korvane-Api-Key", DEFAULT_KEY]]);
    assert.equal(me.status, 200);
    assert.ok("credits_remaining" in JSON.parse(me.body));
    const port = Number(new URL(standIn.server.origin).port);
    const other = `http://127.0.0.1:${port === 65535 ? port - 1 : port + 1}/v1/me`;
    assert.deepEqual(await pageFetch(driver, other), { refused: `url not allowed on the configured scope: ${other}` });
    // The log masks the variable's brand word and the origin, not what the line says.
    assert.match(program.log(), /WARN app_lib: \S+: the interface talks to the test API server \S+ and the HTTP scope admits it\n/);
  });

  it("downloads the update with progress reaching the page, then installs it and ends", async () => {
    const { driver } = program;
    const listening = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__updateProgress = [];
      window.__KORVANE_IPC__.setEventSink((id, e) => { if (id === 71 && e.event === "app-update-progress") window.__updateProgress.push(e.payload); });
      window.__KORVANE_IPC__.post("plugin:event|listen", JSON.stringify({ event: "app-update-progress", target: "main", handler: 71 }))
        .then((reply) => done(reply), (e) => done(String(e)));`);
    assert.equal(listening, "171");
    // While the page's own download runs, a second one is refused as busy; once it has ended,
    // the next one finds the checked installer in place.
    const downloaded = await until(async () => {
      const reply = await invokeInPage(driver, "download_app_update", {});
      if (reply.error === "busy") return null;
      return reply;
    }, "the page's download to end", 60_000);
    assert.deepEqual(downloaded, { ok: { status: "Completed" }, raw: '1{"status":"Completed"}' });
    const size = (await standIn.server.artifacts())["korvane-setup-2.0.0.run"].size;
    const progress = await until(async () => {
      const seen = await driver.executeScript("return window.__updateProgress.slice()");
      return seen.length > 0 && seen.at(-1).downloaded === size ? seen : null;
    }, "the last progress event");
    assert.ok(progress.length >= 2 && progress.length <= 102, `${progress.length} events`);
    assert.deepEqual(Object.keys(progress[0]), ["downloaded", "total"]);
    assert.ok(progress.every((p) => p.total === size));

    const marker = (await standIn.server.artifacts())["korvane-setup-2.0.0.run"].marker;
    await invokeInPage(driver, "install_app_update", {}).catch(() => undefined); // the program may end first
    assert.equal(await program.exitCode(20_000), 0);
    const ran = await until(() => existsSync(marker) && parseInstallerMarker(readFileSync(marker, "utf8")).alive && parseInstallerMarker(readFileSync(marker, "utf8")), "the installer's marker");
    assert.deepEqual(ran.args, ["--silent"]);
    assert.equal(ran.sid, ran.pid);

    const log = program.log();
    assert.ok(!log.includes(key), "the API key reached the log");
    assert.ok(!log.includes(DEFAULT_KEY), "the page's API key reached the log");
  });
});
