// The account in the real program, against the stand-in API server: connecting with a pairing
// code, a pasted key and activation links; the key in the session keyring and a restart that
// restores it; a revoked key; answers the account must refuse; the balance toggle; and no key
// in any file of the program. Screenshots of the account view (choice, pairing while rate
// limited, connected with usage, reconnect) in English light and dark and in Persian land in
// the build folder's e2e-screenshots.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { startApiServer } from "../fixtures/api-server/main.mjs";
import * as harness from "./harness.mjs";

const { binary, foldersWith, invokeInPage, launch, privateFolders, until, waitForPage } = harness;
// The program talks to a test API server only where the harness can point it at one (the
// test origin it honours under automation); without that these tests have nothing to talk to.
const { startApiStandIn } = harness;
const noTestOrigin = typeof startApiStandIn !== "function" && "the harness cannot point the program at a test API server";

const shotsDir = path.join(path.dirname(binary), "e2e-screenshots");

const KEY_MAIN = "kv_EndToEndMainAccountKey_00000000000000000001";
const KEY_OTHER = "kv_EndToEndOtherAccountKey_0000000000000000002";
const KEYS = [KEY_MAIN, KEY_OTHER];
const masked = (key) => `${key.slice(0, 8)}${"•".repeat(12)}${key.slice(-4)}`;
const daysAgo = (n) => new Date(Date.now() - n * 86_400_000).toISOString();

const SCENARIO = {
  accounts: [
    {
      id: "main",
      key: KEY_MAIN,
      credits_remaining: 42.5,
      credits_total: 100,
      usage: [
        { model_id: "image-pro", modality: "image", operation: "generate", credits_charged_milli: 6000, status: "succeeded", created_at: daysAgo(0) },
        { model_id: "enhance", modality: "text", operation: "enhance", credits_charged_milli: 1000, status: "succeeded", created_at: daysAgo(1) },
        { model_id: "video-fast", modality: "video", operation: "generate", credits_charged_milli: 20000, status: "succeeded", created_at: daysAgo(3) },
        { model_id: "image-pro", modality: "image", operation: "generate", credits_charged_milli: 6000, status: "refunded", created_at: daysAgo(4) },
        { model_id: "voice", modality: "audio", operation: "voice_prompt", credits_charged_milli: 1000, status: "succeeded", created_at: daysAgo(5) },
      ],
    },
    { id: "other", key: KEY_OTHER, credits_remaining: 8, credits_total: 10 },
  ],
  pairing: { codes: [{ code: "ABCD-EFGH", key: KEY_MAIN }, { code: "WXYZ-2345", key: KEY_OTHER, account: "other" }], maxFailures: 100 },
};

// The program's entry in the session keyring: its schema name is one of the attributes the
// program looks up by.
const ENTRY = ["xdg:schema", "com.korvane.desktop.ApiKey", "service", "korvane-desktop", "user", "api_key"];
const keyring = {
  store(key) {
    execFileSync("secret-tool", ["store", "--label=Korvane API key", ...ENTRY], { input: key });
  },
  lookup() {
    try {
      return execFileSync("secret-tool", ["lookup", "service", "korvane-desktop", "user", "api_key"], { encoding: "utf8" });
    } catch {
      return ""; // no entry
    }
  },
  clear() {
    try {
      execFileSync("secret-tool", ["clear", "service", "korvane-desktop", "user", "api_key"]);
    } catch {
      // nothing stored
    }
  },
};

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const click = (driver, selector) =>
  driver.executeScript(
    "const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;",
    selector,
  );
const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);

async function openAccountView(driver) {
  await driver.executeScript("document.querySelector('[data-account-status]').closest('button').click()");
  await until(() => query(driver, '[data-view="account"]'), "the account view");
}

// Types into a field through the real keyboard of the driver.
async function typeInto(driver, selector, text) {
  const field = await driver.findElement({ css: selector });
  await field.clear();
  await field.sendKeys(text);
}

async function screenshot(driver, name) {
  mkdirSync(shotsDir, { recursive: true });
  // Past the view's own animations: the CSS ones that end, and the chart's bars, which grow
  // (by script) until each stands at its share of the tallest.
  await until(
    () =>
      driver.executeScript(`
        const css = document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity);
        const bars = [...document.querySelectorAll("[data-usage-bar]")];
        const largest = Math.max(1, ...bars.map((bar) => Number(bar.dataset.usageBar)));
        const grown = bars.every((bar) =>
          Math.abs(bar.getBoundingClientRect().height - (Number(bar.dataset.usageBar) / largest) * bar.parentElement.clientHeight) < 0.5);
        return css && grown;`),
    "animations to end",
  );
  writeFileSync(path.join(shotsDir, `${name}.png`), await driver.takeScreenshot(), "base64");
}

// Every file under `root` whose bytes hold `needle`.
function filesHolding(root, needle) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name);
      const stat = statSync(file, { throwIfNoEntry: false });
      if (!stat) continue;
      if (stat.isDirectory()) walk(file);
      else if (stat.isFile() && readFileSync(file).includes(needle)) found.push(file);
    }
  };
  if (existsSync(root)) walk(root);
  return found;
}

// Starts the program a second time with `args` in the first one's environment.
// A launch that hangs is killed, so the test fails on its exit code instead of waiting on.
function secondLaunch(env, args) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: "ignore" });
  const killer = setTimeout(() => child.kill("SIGKILL"), 30_000);
  return new Promise((resolve) =>
    child.on("exit", (code) => {
      clearTimeout(killer);
      resolve(code);
    }),
  );
}

describe("the account in the real program", { skip: noTestOrigin }, () => {
  let standIn;
  const programs = [];
  const start = async (folders = privateFolders()) => {
    const program = await launch({ folders, env: standIn.env });
    programs.push(program);
    await waitForPage(program.driver);
    return program;
  };
  const stop = async (program) => {
    await program.quit();
    await program.exitCode();
  };

  before(async () => {
    standIn = await startApiStandIn(SCENARIO);
  });
  beforeEach(() => {
    standIn.server.setScenario(SCENARIO);
    keyring.clear();
  });
  after(async () => {
    for (const program of programs) await program.quit();
    await standIn?.server.close();
    keyring.clear();
    // No key in any file the program wrote: logs, settings.json, activity.json,
    // catalog-cache.json and whatever else lives in its folders.
    for (const program of programs) {
      for (const key of KEYS) assert.deepEqual(filesHolding(program.folders.root, key), [], `files holding ${key}`);
      for (const key of KEYS) assert.ok(!program.log().includes(key), "the app log holds a key");
    }
  });

  it("pairs with a code, keeps the key in the keyring, restores it after a restart and removes it on Disconnect", async () => {
    const folders = privateFolders();
    let program = await start(folders);
    const { driver } = program;
    await openAccountView(driver);
    assert.ok(await click(driver, '[data-connect-choice="pairing"]'));
    await typeInto(driver, '[data-pairing-group="0"]', "abcd");
    await typeInto(driver, '[data-pairing-group="1"]', "efgh");
    assert.ok(await click(driver, '[data-account-block="connect"] button[type="submit"]'));
    await until(() => query(driver, '[data-account-block="connected"]'), "the connected account");
    assert.equal(await textOf(driver, "[data-api-key]"), masked(KEY_MAIN));
    assert.equal(keyring.lookup(), KEY_MAIN);
    await until(() => query(driver, "[data-usage-chart]"), "the usage chart");

    await stop(program);
    program = await start(folders);
    await openAccountView(program.driver);
    await until(() => query(program.driver, '[data-account-block="connected"]'), "the restored account");
    assert.equal(await textOf(program.driver, "[data-api-key]"), masked(KEY_MAIN));

    assert.ok(await click(program.driver, '[data-account-action="disconnect"]'));
    await until(() => query(program.driver, '[data-account-block="connect"]'), "the connect block");
    await until(() => keyring.lookup() === "", "the key to leave the keyring");
    await stop(program);
  });

  it("offers a key found in the clipboard in paste mode and connects it with Use it", async () => {
    const clipboard = spawn("xclip", ["-selection", "clipboard", "-i", "-quiet"], { stdio: ["pipe", "ignore", "ignore"] });
    clipboard.stdin.end(`  ${KEY_OTHER}\n`);
    try {
      const program = await start();
      const { driver } = program;
      await openAccountView(driver);
      assert.ok(await click(driver, '[data-connect-choice="paste"]'));
      await until(() => query(driver, "[data-clipboard-offer]"), "the clipboard offer");
      assert.ok(await click(driver, "[data-clipboard-offer-use]"));
      await until(() => query(driver, '[data-account-block="connected"]'), "the connected account");
      assert.equal(await textOf(driver, "[data-api-key]"), masked(KEY_OTHER));
      assert.equal(keyring.lookup(), KEY_OTHER);
      await stop(program);
    } finally {
      clipboard.kill();
    }
  });

  it("connects the key of an activation link from a second launch, asking first when another key is stored", async () => {
    const program = await start();
    const { driver, env } = program;
    assert.equal(await secondLaunch(env, [`korvane://activate?key=${KEY_MAIN}`]), 0);
    await until(() => query(driver, '[data-account-block="connected"]'), "the linked account");
    assert.equal(keyring.lookup(), KEY_MAIN);

    assert.equal(await secondLaunch(env, [`korvane://activate?key=${KEY_OTHER}`]), 0);
    await until(() => query(driver, '[data-confirm-replace="cancel"]'), "the replace dialog");
    assert.ok(await click(driver, '[data-confirm-replace="cancel"]'));
    await until(async () => !(await query(driver, '[role="dialog"]')), "the dialog to close");
    assert.equal(keyring.lookup(), KEY_MAIN);
    assert.equal(await textOf(driver, "[data-api-key]"), masked(KEY_MAIN));

    assert.equal(await secondLaunch(env, [`korvane://activate?key=${KEY_OTHER}`]), 0);
    await until(() => query(driver, '[data-confirm-replace="replace"]'), "the replace dialog");
    assert.ok(await click(driver, '[data-confirm-replace="replace"]'));
    await until(async () => (await textOf(driver, "[data-api-key]")) === masked(KEY_OTHER), "the replaced account");
    assert.equal(keyring.lookup(), KEY_OTHER);

    // A malformed link opens the account view with its message and connects nothing.
    assert.equal(await secondLaunch(env, ["korvane://activate?key=kv_short"]), 0);
    await until(() => query(driver, '[data-view="account"] [role="alert"]'), "the malformed-link message");
    assert.equal(keyring.lookup(), KEY_OTHER);
    await stop(program);
  });

  it("asks for a reconnect once the server refuses the key, at the next refresh on focus", async () => {
    keyring.store(KEY_MAIN);
    const program = await start();
    const { driver } = program;
    await openAccountView(driver);
    await until(() => query(driver, '[data-account-block="connected"]'), "the restored account");
    standIn.server.revoke(KEY_MAIN);
    await driver.executeScript("window.dispatchEvent(new Event('focus'))");
    await until(() => query(driver, '[data-account-block="reauth"]'), "the reconnect block");
    assert.ok(!(await query(driver, 'input[type="password"]')));
    assert.ok(!(await query(driver, '[data-account-action="disconnect"]')));
    // A new code connects again, and the new key replaces the refused one.
    await typeInto(driver, '[data-pairing-group="0"]', "WXYZ");
    await typeInto(driver, '[data-pairing-group="1"]', "2345");
    assert.ok(await click(driver, '[data-account-block="reauth"] button[type="submit"]'));
    await until(() => query(driver, '[data-account-block="connected"]'), "the reconnected account");
    assert.equal(await textOf(driver, "[data-api-key]"), masked(KEY_OTHER));
    assert.equal(keyring.lookup(), KEY_OTHER);
    await stop(program);
  });

  it("refuses a malformed balance, a 64 MiB answer and a redirect off the scope, storing nothing and staying responsive", async () => {
    const second = await startApiServer({});
    try {
      const program = await start();
      const { driver } = program;
      await openAccountView(driver);
      assert.ok(await click(driver, '[data-connect-choice="paste"]'));
      await typeInto(driver, 'input[type="password"]', KEY_MAIN);
      const balanceRequests = () => standIn.server.journal().filter((r) => r.path === "/v1/me").length;
      const answers = [
        { body: "{not json" },
        { json: { credits_remaining: "lots", credits_total: 100 } },
        { bytes: 64 * 1024 * 1024, fill: " " },
        { redirect: second.origin },
      ];
      for (const [round, answer] of answers.entries()) {
        const what = JSON.stringify(answer).slice(0, 40);
        standIn.server.patchScenario({ routes: { "GET /v1/me": answer } });
        assert.ok(await click(driver, '[data-account-block="connect"] form button[type="submit"]'), what);
        await until(() => balanceRequests() === round + 1, `the request for ${what}`);
        await until(
          () => driver.executeScript(`
            const block = document.querySelector('[data-account-block="connect"]');
            return !!block?.querySelector('[role="alert"]') && !block.querySelector('form button[type="submit"]').disabled;`),
          `the error for ${what}`,
        );
        assert.equal(keyring.lookup(), "", what);
        // Still responsive: the page and the native side both answer.
        assert.equal(await driver.executeScript("return 6 * 7"), 42);
        assert.ok((await invokeInPage(driver, "plugin:app|version")).ok, what);
      }
      assert.deepEqual(second.journal(), []);
      await stop(program);
    } finally {
      await second.close();
    }
  });

  it("shows the balance in the sidebar only once the toggle says so, and keeps the choice", async () => {
    keyring.store(KEY_MAIN);
    const folders = privateFolders();
    const program = await start(folders);
    const { driver } = program;
    await until(async () => (await textOf(driver, "[data-sidebar-balance]")) === "••••", "the masked balance");
    assert.ok(await click(driver, '[data-slot="sidebar"] button[aria-pressed="false"]'));
    // Persian digits: the interface speaks Persian by default.
    await until(async () => (await textOf(driver, "[data-sidebar-balance]")) === "۴۲", "the balance in figures");
    const settings = JSON.parse(readFileSync(path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "settings.json"), "utf8"));
    assert.equal(JSON.parse(settings["korvane-settings"]).state.showSidebarBalance, true);
    await stop(program);
  });

  for (const look of [
    { name: "en-light", settings: { language: "en", theme: "light" } },
    { name: "en-dark", settings: { language: "en", theme: "dark" } },
    { name: "fa", settings: { language: "fa", theme: "light" } },
  ]) {
    it(`screenshots of the account view (${look.name})`, async () => {
      const program = await start(foldersWith(look.settings));
      const { driver } = program;
      await openAccountView(driver);
      await screenshot(driver, `account-choice-${look.name}`);

      standIn.server.patchScenario({
        routes: { "POST /v1/pairing/claim": { status: 429, error: "too many attempts", code: "rate_limited", retryAfter: 120 } },
      });
      assert.ok(await click(driver, '[data-connect-choice="pairing"]'));
      await typeInto(driver, '[data-pairing-group="0"]', "ABCD");
      await typeInto(driver, '[data-pairing-group="1"]', "EFGH");
      assert.ok(await click(driver, '[data-account-block="connect"] button[type="submit"]'));
      await until(() => driver.executeScript("return !!document.querySelector('[data-pairing-group=\"0\"]')?.disabled"), "the countdown");
      // The code fields read left to right whatever the language.
      const order = await driver.executeScript(`
        const [a, b] = document.querySelectorAll('[data-pairing-group]');
        return a.getBoundingClientRect().left < b.getBoundingClientRect().left;`);
      assert.equal(order, true);
      await screenshot(driver, `account-pairing-countdown-${look.name}`);

      standIn.server.patchScenario({ routes: null });
      assert.equal(await secondLaunch(program.env, [`korvane://activate?key=${KEY_MAIN}`]), 0);
      await until(() => query(driver, "[data-usage-chart]"), "the usage chart");
      await screenshot(driver, `account-connected-${look.name}`);

      standIn.server.revoke(KEY_MAIN);
      await driver.executeScript("window.dispatchEvent(new Event('focus'))");
      await until(() => query(driver, '[data-account-block="reauth"]'), "the reconnect block");
      await screenshot(driver, `account-reauth-${look.name}`);
      await stop(program);
    });
  }
});
