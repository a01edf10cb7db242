// The pricing catalogue in the real program, against the stand-in API server: connecting an
// account fetches the catalogue into catalog-cache.json; answers the catalogue cannot use (not
// JSON, a model without operations, a server error) leave the file as it was, and the next
// good answer replaces it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import * as harness from "./harness.mjs";

const { launch, privateFolders, startApiStandIn, until, waitForPage } = harness;

const KEY = "kv_EndToEndPricingAccountKey_000000000000000001";
const SCENARIO = { accounts: [{ id: "main", key: KEY, credits_remaining: 10, credits_total: 10 }] };

// The session keyring may hold a key an earlier suite stored; this case connects from none.
function clearStoredKey() {
  try {
    execFileSync("secret-tool", ["clear", "service", "korvane-desktop", "user", "api_key"]);
  } catch {
    // nothing stored
  }
}

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const click = (driver, selector) =>
  driver.executeScript(
    "const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;",
    selector,
  );

// The cache file's text, or null while there is none.
function cacheText(folders) {
  const file = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "catalog-cache.json");
  return existsSync(file) ? readFileSync(file, "utf8") : null;
}

// The catalogue record the file holds: the store's three fields and its version.
function cachedRecord(text) {
  const record = text === null ? undefined : JSON.parse(text)["pricing-catalog"];
  return typeof record === "string" ? JSON.parse(record) : null;
}

// Watches the cache file until stopped; says which distinct texts it held.
function watchCache(folders) {
  const seen = new Set();
  const look = () => {
    try {
      const text = cacheText(folders);
      if (text !== null) seen.add(text);
    } catch {
      // caught mid-replace; the next look sees the file
    }
  };
  const timer = setInterval(look, 10);
  // The last look is taken at the stop: on a busy machine the interval can lag behind a
  // caller that has already read the file's latest text.
  return {
    seen,
    stop: () => {
      clearInterval(timer);
      look();
    },
  };
}

describe("the pricing catalogue in the real program", () => {
  let standIn;
  let program;

  before(async () => {
    standIn = await startApiStandIn(SCENARIO);
    clearStoredKey();
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
    clearStoredKey();
  });

  it("after connecting, catalog-cache.json holds the catalogue; a malformed /v1/pricing leaves it unchanged", async () => {
    const folders = privateFolders();
    program = await launch({ folders, env: standIn.env });
    const { driver } = program;
    await waitForPage(driver);
    assert.equal(cacheText(folders), null);

    // Connect with a pasted key.
    await driver.executeScript("document.querySelector('[data-account-status]').closest('button').click()");
    await until(() => query(driver, '[data-view="account"]'), "the account view");
    await until(() => click(driver, '[data-connect-choice="paste"]'), "the paste choice");
    const field = await driver.findElement({ css: 'input[type="password"]' });
    await field.sendKeys(KEY);
    assert.ok(await click(driver, '[data-account-block="connect"] form button[type="submit"]'));
    await until(() => query(driver, '[data-account-block="connected"]'), "the connected account");

    const reply = defaultPricing();
    const first = await until(() => {
      const record = cachedRecord(cacheText(folders));
      return record?.state.models?.length === reply.models.length ? record : null;
    }, "the catalogue in catalog-cache.json");
    assert.equal(first.version, 1);
    assert.deepEqual(Object.keys(first.state), ["models", "presetCosts", "presetCatalog"]);
    assert.deepEqual(first.state.models.map((m) => m.id), reply.models.map((m) => m.id));
    assert.deepEqual(first.state.models[0].operations.generate.resolutionMultipliers, { "1K": 1, "2K": 1.5, "4K": 3 });
    assert.deepEqual(first.state.presetCosts, reply.preset_costs);
    assert.deepEqual(first.state.presetCatalog, reply.preset_catalog);
    const good = cacheText(folders);

    // Each unusable answer is asked for by a refresh on focus and leaves the file as it was.
    const watch = watchCache(folders);
    const withoutOperations = defaultPricing();
    delete withoutOperations.models[0].operations;
    const pricingAnswers = () =>
      standIn.server.journal().filter((r) => r.path === "/v1/pricing" && r.outcome === "answered").length;
    const refreshUntilAsked = async (what) => {
      const before = pricingAnswers();
      // A focus while the previous refresh is still running joins it; focus again until a new
      // request has been answered.
      await until(async () => {
        await driver.executeScript("window.dispatchEvent(new Event('focus'))");
        return pricingAnswers() > before;
      }, `the refresh with ${what}`);
    };
    for (const [what, answer] of [
      ["invalid JSON", { body: "{" }],
      ["a model without operations", { json: withoutOperations }],
      ["a server error", { status: 500 }],
    ]) {
      standIn.server.patchScenario({ routes: { "GET /v1/pricing": answer } });
      await refreshUntilAsked(what);
    }

    // A good answer replaces the file again: a smaller catalogue.
    const smaller = { models: reply.models.slice(0, 2), preset_costs: null };
    standIn.server.patchScenario({ routes: null, pricing: smaller });
    await refreshUntilAsked("a smaller catalogue");
    const last = await until(() => {
      const record = cachedRecord(cacheText(folders));
      return record?.state.models?.length === 2 ? record : null;
    }, "the smaller catalogue in the file");
    watch.stop();
    assert.deepEqual(last.state.models.map((m) => m.id), smaller.models.map((m) => m.id));
    assert.equal(last.state.presetCosts, null);
    assert.equal(last.state.presetCatalog, null);
    // Between the two good answers the file never held anything else.
    assert.deepEqual([...watch.seen], [good, cacheText(folders)]);
    assert.ok(await query(driver, '[data-account-block="connected"]'));
  });
});
