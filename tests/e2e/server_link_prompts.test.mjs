// Announcements, the app lock, the update prompts and the connection check in the real
// program, against the stand-in API server. With KORVANE_E2E_SCREENSHOTS set to a folder, the
// lock screens, the deprecated screen, an announcement and the banner are saved there in
// light, dark and Persian.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, describe, it } from "node:test";
import { parseInstallerMarker } from "../fixtures/api-server/main.mjs";
import { launch, privateFolders, startApiStandIn, waitForPage } from "./harness.mjs";

const shots = process.env.KORVANE_E2E_SCREENSHOTS;
const INSTALLER = "korvane-setup-2.0.0.run";

async function until(check, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

// Private folders whose settings.json holds the interface's language and theme.
function foldersWith(settings) {
  const folders = privateFolders();
  const appData = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");
  mkdirSync(appData, { recursive: true });
  writeFileSync(
    path.join(appData, "settings.json"),
    JSON.stringify({ "korvane-settings": JSON.stringify({ state: settings, version: 1 }) }),
  );
  return folders;
}

const ENGLISH = { language: "en", theme: "light" };
const LOOKS = [
  { name: "light", settings: { language: "en", theme: "light" } },
  { name: "dark", settings: { language: "en", theme: "dark" } },
  { name: "fa", settings: { language: "fa", theme: "light" } },
];

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
const isDisabled = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.disabled ?? null", selector);
const click = (driver, selector) =>
  driver.executeScript(
    "const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;",
    selector,
  );

async function screenshot(driver, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await until(
    () =>
      driver.executeScript(
        "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)",
      ),
    "animations to end",
  );
  writeFileSync(path.join(shots, `${name}.png`), await driver.takeScreenshot(), "base64");
}

const running = [];
async function start(standIn, folders) {
  const program = await launch({ folders, env: standIn.env });
  running.push(program);
  await waitForPage(program.driver);
  return program;
}
after(async () => {
  for (const program of running) await program.quit();
});

const statusChecks = (server) => server.journal().filter((r) => r.path === "/status" && r.query !== null);
const probes = (server) => server.journal().filter((r) => r.path === "/status" && r.query === null);

describe("announcements", () => {
  it("shows them one at a time, keeps a dismissal across a restart and lets a blocking one hold the rest", async () => {
    const standIn = await startApiStandIn({
      status: {
        announcements: [
          { id: "A", kind: "promo", dismiss_after_seconds: 3, title: { en: "First" }, body: { en: "Line one\nLine two" } },
          { id: "B", kind: "warning", title: { en: "Second" }, body: { fa: "متن فارسی" } },
        ],
      },
    });
    const folders = foldersWith(ENGLISH);
    try {
      let program = await start(standIn, folders);
      let { driver } = program;
      await until(() => query(driver, '[data-announcement="A"]'), "announcement A");
      assert.equal(await isDisabled(driver, "[data-announcement-dismiss]"), true);
      assert.match(await textOf(driver, "[data-announcement-dismiss]"), /^Got it\([1-3]\)$/);
      await until(async () => (await isDisabled(driver, "[data-announcement-dismiss]")) === false, "the delay to end");
      assert.equal(await textOf(driver, "[data-announcement-dismiss]"), "Got it");
      assert.ok(await click(driver, "[data-announcement-dismiss]"));
      await until(() => query(driver, '[data-announcement="B"]'), "announcement B");
      assert.equal(await driver.executeScript("return document.querySelector('[data-announcement] [dir=rtl]')?.textContent"), "متن فارسی");
      await screenshot(driver, "announcement-persian-body-light");
      await program.quit();

      program = await start(standIn, folders);
      driver = program.driver;
      await until(() => query(driver, "[data-announcement]"), "an announcement after the restart");
      assert.equal(await driver.executeScript("return document.querySelector('[data-announcement]').dataset.announcement"), "B");
      await program.quit();

      await standIn.server.patchScenario({
        status: { announcements: [{ id: "C", blocking: true, title: { en: "Maintenance" } }, { id: "D", title: { en: "Later" } }] },
      });
      program = await start(standIn, folders);
      driver = program.driver;
      await until(() => query(driver, '[data-announcement="C"]'), "the blocking announcement");
      assert.equal(await query(driver, "[data-announcement-dismiss]"), false);
      await driver.actions().sendKeys("\uE00C").perform();
      await sleep(300);
      assert.equal(await query(driver, '[data-announcement="C"]'), true);
      assert.equal(await query(driver, '[data-announcement="D"]'), false);
    } finally {
      await standIn.server.close();
    }
  });
});

describe("the update-required lock", () => {
  for (const look of LOOKS) {
    if (look.name !== "light" && !shots) continue;
    it(`locks the program, downloads on a slow mirror and restarts into the installer (${look.name})`, async () => {
      const standIn = await startApiStandIn({
        update: { status: "update_required", latest_version: "2.0.0", notes: "Security fixes", artifact: INSTALLER },
        artifacts: { [INSTALLER]: { installer: { size: 1_500_000 } } },
        routes: { [`GET /mirror/main/${INSTALLER}`]: { status: 503 } },
      });
      try {
        const program = await start(standIn, foldersWith(look.settings));
        const { driver } = program;
        await until(() => query(driver, '[data-update-required="error"]'), "the failed download");
        assert.equal(
          await driver.executeScript("return !!document.querySelector('[data-slot=app-layout]').closest('[inert]')"),
          true,
        );
        await screenshot(driver, `lock-error-${look.name}`);

        await standIn.server.patchScenario({ routes: { [`GET /mirror/main/${INSTALLER}`]: { throttle: 250_000 } } });
        assert.ok(await click(driver, "[data-update-retry]"));
        const first = await until(async () => {
          const text = await textOf(driver, '[data-update-required="downloading"] p.tabular-nums');
          return text && /^[0-9.]+ MB \/ 1\.4 MB$/.test(text) && !text.startsWith("0.0") ? text : null;
        }, "the first progress");
        await screenshot(driver, `lock-downloading-${look.name}`);
        await until(async () => {
          const text = await textOf(driver, '[data-update-required="downloading"] p.tabular-nums');
          return text !== first || (await query(driver, "[data-update-install]"));
        }, "the bar to move");
        await until(() => query(driver, "[data-update-install]"), "Restart to install", 60_000);
        await screenshot(driver, `lock-ready-${look.name}`);
        if (look.name !== "light") return;

        const marker = (await standIn.server.artifacts())[INSTALLER].marker;
        assert.ok(await click(driver, "[data-update-install]"));
        assert.equal(await program.exitCode(20_000), 0);
        const ran = await until(
          () => existsSync(marker) && parseInstallerMarker(readFileSync(marker, "utf8")).alive && parseInstallerMarker(readFileSync(marker, "utf8")),
          "the installer's marker",
        );
        assert.deepEqual(ran.args, ["--silent"]);
      } finally {
        await standIn.server.close();
      }
    });
  }

  it("comes back after a restart while the server is unreachable, and ends with a later ok", async () => {
    const standIn = await startApiStandIn({
      update: { status: "update_required", latest_version: "2.0.0", artifact: INSTALLER },
      artifacts: { [INSTALLER]: { installer: { size: 100_000 } } },
      routes: { [`GET /mirror/main/${INSTALLER}`]: "hang" },
    });
    const folders = foldersWith(ENGLISH);
    try {
      let program = await start(standIn, folders);
      await until(() => query(program.driver, "[data-app-lock]"), "the lock");
      await program.quit();

      await standIn.server.patchScenario({ routes: { "GET /status": "reset", [`GET /mirror/main/${INSTALLER}`]: "hang" } });
      program = await start(standIn, folders);
      const { driver } = program;
      await until(() => query(driver, '[data-app-lock="update_required"]'), "the stored lock");
      await until(() => query(driver, '[data-connection-status="disconnected"]'), "the server to count as gone");
      assert.equal(await query(driver, "[data-app-lock]"), true);

      await standIn.server.patchScenario({ routes: null, update: { status: "ok", latest_version: "1.9.5" } });
      await until(() => query(driver, '[data-connection-status="connected"]'), "the server to come back", 40_000);
      await until(async () => !(await query(driver, "[data-app-lock]")), "the lock to end");
    } finally {
      await standIn.server.close();
    }
  });
});

describe("an optional update", () => {
  it("downloads without a lock, even when marked mandatory, and offers a restart in the banner", async () => {
    const standIn = await startApiStandIn({
      update: { status: "update_available", mandatory: true, latest_version: "2.0.0", artifact: INSTALLER },
      artifacts: { [INSTALLER]: { installer: { size: 1_500_000 } } },
      routes: { [`GET /mirror/main/${INSTALLER}`]: { throttle: 300_000 } },
    });
    try {
      const { driver } = await start(standIn, foldersWith(ENGLISH));
      const text = await until(async () => {
        const line = await textOf(driver, '[data-update-banner="downloading"]');
        return line && /^Downloading update… ([1-9]\d?)%$/.test(line) ? line : null;
      }, "the banner's percentage");
      assert.match(text, /%$/);
      assert.equal(await query(driver, "[data-app-lock]"), false);
      await screenshot(driver, "banner-downloading-light");
      await until(() => query(driver, '[data-update-banner="ready"]'), "Update ready", 60_000);
      assert.equal(await textOf(driver, '[data-update-banner="ready"]'), "Update readyRestart");
      await screenshot(driver, "banner-ready-light");
      assert.ok(await click(driver, "[data-update-banner-close]"));
      assert.equal(await query(driver, "[data-update-banner]"), false);
    } finally {
      await standIn.server.close();
    }
  });
});

describe("a deprecated version", () => {
  it("offers only an https web app address, opened by the user's browser", async () => {
    const standIn = await startApiStandIn({ update: { status: "deprecated", latest_version: "2.0.0", migration_url: "" } });
    const folders = foldersWith(ENGLISH);
    // A browser for https links that records what it was given.
    const opened = path.join(folders.root, "opened.txt");
    const browser = path.join(folders.root, "record-browser.sh");
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(browser, 0o755);
    const apps = path.join(folders.env.XDG_DATA_HOME, "applications");
    mkdirSync(apps, { recursive: true });
    writeFileSync(
      path.join(apps, "record-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
    );
    writeFileSync(
      path.join(folders.env.XDG_CONFIG_HOME, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/https=record-browser.desktop\nx-scheme-handler/http=record-browser.desktop\n",
    );
    try {
      for (const [url, enabled] of [["", false], ["http://korvane.com/app", false], ["https://app.korvane.com/welcome", true]]) {
        await standIn.server.patchScenario({ update: { status: "deprecated", latest_version: "2.0.0", migration_url: url } });
        const program = await start(standIn, folders);
        const { driver } = program;
        await until(() => query(driver, "[data-deprecated-version]"), "the deprecated screen");
        assert.equal(await isDisabled(driver, "[data-open-web-app]"), !enabled, url);
        if (enabled) {
          await screenshot(driver, "deprecated-light");
          assert.ok(await click(driver, "[data-open-web-app]"));
          await until(() => existsSync(opened), "the browser to be asked");
          assert.equal(readFileSync(opened, "utf8"), `${url}\n`);
          assert.equal(await query(driver, "[data-deprecated-version]"), true);
        }
        await program.quit();
      }
    } finally {
      await standIn.server.close();
    }
  });
});

describe("the connection check", () => {
  let standIn;
  let driver;
  it("probes with a bare request and checks the status at start and on the first connect", async () => {
    standIn = await startApiStandIn({ status: { announcements: [{ id: "kept", title: { en: "Still here" } }] } });
    ({ driver } = await start(standIn, foldersWith(ENGLISH)));
    await until(() => query(driver, '[data-connection-status="connected"]'), "connected");
    await until(() => statusChecks(standIn.server).length >= 2, "the start and reconnect checks");
    assert.ok(probes(standIn.server).length >= 1);
    for (const probe of probes(standIn.server)) {
      assert.equal(probe.method, "GET");
      assert.equal(probe.headers["x-korvane-api-key"], undefined);
      assert.equal(probe.headers["x-app-version"], undefined);
    }
  });

  it("follows the server going away and coming back, then checks the status again", async () => {
    await standIn.server.patchScenario({ routes: { "GET /status": "reset" } });
    await until(() => query(driver, '[data-connection-status="disconnected"]'), "disconnected", 40_000);
    assert.equal(await textOf(driver, "[data-connection-status]"), "Disconnected");
    const before = statusChecks(standIn.server).length;
    await standIn.server.patchScenario({ routes: null });
    await until(() => query(driver, '[data-connection-status="connected"]'), "connected again", 40_000);
    assert.equal(await textOf(driver, "[data-connection-status]"), "Connected");
    const again = await until(
      () => statusChecks(standIn.server).slice(before).find((r) => r.status === 200),
      "a check after the reconnect",
    );
    assert.match(again.query, /&launch=0$/);
  });

  // Answers the check cannot use leave the screen as it was.
  for (const [name, answer] of [
    ["an HTML page", { body: "<html>down</html>", headers: { "content-type": "text/html" } }],
    ["a 2 MiB body", { bytes: 2 * 1024 * 1024, fill: " " }],
    ["a 500 status", { status: 500 }],
  ]) {
    it(`changes nothing on screen for ${name}`, async () => {
      await standIn.server.patchScenario({ routes: { "GET /status": "reset" } });
      await until(() => query(driver, '[data-connection-status="disconnected"]'), "disconnected", 40_000);
      const count = statusChecks(standIn.server).length;
      await standIn.server.patchScenario({ routes: { "GET /status": answer } });
      await until(
        async () =>
          statusChecks(standIn.server).slice(count).some((r) => r.outcome === "answered") ||
          (await query(driver, '[data-connection-status="error"]')),
        "the next probe",
        40_000,
      );
      await sleep(1000);
      assert.equal(await query(driver, '[data-announcement="kept"]'), true);
      assert.equal(await query(driver, "[data-app-lock]"), false);
      assert.equal(await query(driver, "[data-update-banner]"), false);
    });
  }

  after(() => standIn?.server.close());
});
