import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeStorePlugin, createFakeStorePlugin } from "@/platform/testing/fake-store-plugin";
import { type FakeTransport } from "@/platform/testing/fake-transport";
import { type ApiStandIn, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { defaultPricing } from "../../../tests/fixtures/api-server/main.mjs";

const KEY = `kv_${"p".repeat(44)}`;
const SCENARIO = { accounts: [{ id: "a", key: KEY }] };
const FILE = "catalog-cache.json";
const STORE = "pricing-catalog";
const MODEL_COUNT = (defaultPricing() as { models: unknown[] }).models.length;

let server: ApiStandIn;
beforeAll(async () => {
  server = await startApiServer(SCENARIO);
});
afterAll(() => server.close());
beforeEach(() => server.setScenario(SCENARIO));

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => consoleError.mockRestore());

type Pricing = typeof import("./pricing-catalog-store");
type Page = Pricing & { fake: FakeTransport; setKey: (key: string | null) => void };

// A fresh page over the store files of `plugin`: new module instances, so the catalogue store
// reads its file at once, as after a restart of the program.
async function loadPage(plugin: FakeStorePlugin): Promise<Page> {
  vi.resetModules();
  const { installStandInTransport } = await import("@/test/stand-in-page");
  const { fake } = installStandInTransport(server, { handlers: plugin.handlers });
  const pricing = await import("./pricing-catalog-store");
  const { set_current_api_key } = await import("@/account");
  await new Promise<void>((resolve) => {
    if (pricing.usePricingCatalogStore.persist.hasHydrated()) resolve();
    else pricing.usePricingCatalogStore.persist.onFinishHydration(() => resolve());
  });
  return { ...pricing, fake, setKey: set_current_api_key };
}

const catalogueOf = (page: Page) => {
  const { models, presetCosts, presetCatalog } = page.usePricingCatalogStore.getState();
  return { models, presetCosts, presetCatalog };
};
const cached = (plugin: FakeStorePlugin) => plugin.savedRecord(FILE, STORE);
// What a failed fetch must leave as it was: the store, the file and the number of saves.
const snapshot = (page: Page, plugin: FakeStorePlugin) => ({
  memory: catalogueOf(page),
  file: cached(plugin),
  saves: plugin.savesOf(FILE),
});
const pricingRequests = () => server.journal().filter((r) => r.path === "/v1/pricing");

// A page whose store and file hold the stand-in's catalogue.
async function pageWithCatalogue(plugin: FakeStorePlugin): Promise<Page> {
  const page = await loadPage(plugin);
  await page.fetchPricing();
  await until(() => expect(cached(plugin)?.state.models).toHaveLength(MODEL_COUNT));
  return page;
}

describe("fetchPricing", () => {
  it("replaces the three fields from the server and writes them to the cache file", { timeout: SERVER_TEST_TIMEOUT_MS }, async () => {
    const plugin = createFakeStorePlugin();
    const page = await loadPage(plugin);
    expect(catalogueOf(page)).toEqual({ models: null, presetCosts: null, presetCatalog: null });

    page.setKey(KEY);
    await page.fetchPricing();
    const reply = defaultPricing() as { models: { id: string }[]; preset_costs: unknown; preset_catalog: unknown };
    const state = catalogueOf(page);
    expect(state.models!.map((m) => m.id)).toEqual(reply.models.map((m) => m.id));
    expect(state.models![0]).toMatchObject({ displayName: "Nano Banana 2", featured: true, isNew: false });
    expect(state.presetCosts).toEqual(reply.preset_costs);
    expect(state.presetCatalog).toEqual(reply.preset_catalog);
    await until(() => expect(cached(plugin)).toEqual({ state, version: 1 }));
    expect(pricingRequests().map((r) => r.headers["x-korvane-api-key"])).toEqual([KEY]);
  });

  it("asks without a key when none is in use", { timeout: SERVER_TEST_TIMEOUT_MS }, async () => {
    const page = await loadPage(createFakeStorePlugin());
    await page.fetchPricing();
    expect(page.usePricingCatalogStore.getState().models).not.toBeNull();
    expect(pricingRequests().map((r) => r.headers["x-korvane-api-key"] ?? null)).toEqual([null]);
  });

  it.each([
    ["a server error", { status: 500 }],
    ["a refused key", { status: 401, code: "invalid_api_key", error: "invalid api key" }],
  ])("leaves memory and file as they were on %s, and resolves", { timeout: SERVER_TEST_TIMEOUT_MS }, async (_, answer) => {
    const plugin = createFakeStorePlugin();
    const page = await pageWithCatalogue(plugin);
    const before = snapshot(page, plugin);
    server.patchScenario({ routes: { "GET /v1/pricing": answer } });

    await expect(page.fetchPricing()).resolves.toBeUndefined();
    expect(pricingRequests().at(-1)!.status).toBe(answer.status);
    expect(snapshot(page, plugin)).toEqual(before);
    expect(consoleError).not.toHaveBeenCalled();
  });

  const withoutOptions = defaultPricing() as { models: { capabilities?: { parameters?: { options?: unknown }[] } }[] };
  delete withoutOptions.models[2].capabilities!.parameters![0].options;
  const withoutOperations = defaultPricing() as { models: { operations?: unknown }[] };
  delete withoutOperations.models[7].operations;

  it.each([
    ["invalid JSON", { body: "{" }],
    ["a body that is not an object", { json: [1, 2] }],
    ["no models", { json: { preset_costs: {} } }],
    ["a model without operations", { json: withoutOperations }],
    ["a parameter without options", { json: withoutOptions }],
    ["no answer", "reset"],
  ])("fails on %s with nothing replaced", { timeout: SERVER_TEST_TIMEOUT_MS }, async (_, answer) => {
    const plugin = createFakeStorePlugin();
    const page = await pageWithCatalogue(plugin);
    const before = snapshot(page, plugin);
    server.patchScenario({ routes: { "GET /v1/pricing": answer } });

    await expect(page.fetchPricing()).rejects.toBeDefined();
    expect(snapshot(page, plugin)).toEqual(before);
  });

  it("joins a fetch that is running, and asks again once it is over", { timeout: SERVER_TEST_TIMEOUT_MS }, async () => {
    const page = await loadPage(createFakeStorePlugin());
    // The first answer is the stand-in's own, given late.
    server.patchScenario({ routes: { "GET /v1/pricing": [{ delay: 300 }, "real"] } });
    const first = page.fetchPricing();
    const second = page.fetchPricing();
    expect(second).toBe(first);
    await first;
    expect(pricingRequests()).toHaveLength(1);
    await page.fetchPricing();
    expect(pricingRequests()).toHaveLength(2);
  });

  it("keeps the catalogue fetched before the cache file was read", { timeout: SERVER_TEST_TIMEOUT_MS }, async () => {
    const stale = { models: [], presetCosts: { stale: true }, presetCatalog: null };
    const plugin = createFakeStorePlugin({ [FILE]: { [STORE]: JSON.stringify({ state: stale, version: 1 }) } });
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const held = { ...plugin, handlers: { ...plugin.handlers, "plugin:store|get": async (args: unknown) => {
      await gate;
      return plugin.handlers["plugin:store|get"](args as never);
    } } };
    vi.resetModules();
    const { installStandInTransport } = await import("@/test/stand-in-page");
    installStandInTransport(server, { handlers: held.handlers });
    const { usePricingCatalogStore, fetchPricing } = await import("./pricing-catalog-store");
    await fetchPricing();
    release();
    await until(() => expect(usePricingCatalogStore.persist.hasHydrated()).toBe(true));
    await until(() => expect(cached(plugin)?.state.models).toHaveLength(MODEL_COUNT));
    expect(usePricingCatalogStore.getState().models).toHaveLength(MODEL_COUNT);
    expect(usePricingCatalogStore.getState().presetCosts).toEqual((defaultPricing() as { preset_costs: unknown }).preset_costs);
  });
});

describe("the cached catalogue", () => {
  const record = (state: unknown, version = 1) => ({ [FILE]: { [STORE]: JSON.stringify({ state, version }) } });

  it("fills the store at start, before any request", { timeout: SERVER_TEST_TIMEOUT_MS }, async () => {
    const first = createFakeStorePlugin();
    await pageWithCatalogue(first);
    const saved = cached(first)!;

    const page = await loadPage(createFakeStorePlugin(record(saved.state)));
    expect(catalogueOf(page)).toEqual(saved.state);
    expect(pricingRequests()).toHaveLength(1);
  });

  // A state that is not an object is no record at all: the store layer keeps its file aside.
  const UNUSABLE = "The cached pricing catalogue is unusable";
  const UNREADABLE = "The stored record of pricing-catalog cannot be read";
  it.each([
    ["a model without operations", { models: [{ id: "m", displayName: "M" }], presetCosts: { a: 1 }, presetCatalog: null }, UNUSABLE],
    ["a parameter without options", { models: [{ id: "m", operations: {}, capabilities: { parameters: [{ id: "p" }] } }] }, UNUSABLE],
    ["models that are not a list", { models: { m: 1 }, presetCosts: null, presetCatalog: null }, UNUSABLE],
    ["a state that is not an object", "models", UNREADABLE],
  ])("counts as none when it holds %s, and says so", { timeout: SERVER_TEST_TIMEOUT_MS }, async (_, state, said) => {
    const page = await loadPage(createFakeStorePlugin(record(state)));
    expect(catalogueOf(page)).toEqual({ models: null, presetCosts: null, presetCatalog: null });
    expect(consoleError).toHaveBeenCalledWith(expect.stringContaining(said), ...(said === UNREADABLE ? [expect.anything()] : []));
    await until(() =>
      expect(page.fake.callsTo("log_client_error").map((c) => (c.args as { context: string }).context)).toContain(
        "store pricing-catalog",
      ),
    );
  });

  it("ignores a record of another version", { timeout: SERVER_TEST_TIMEOUT_MS }, async () => {
    const page = await loadPage(createFakeStorePlugin(record({ models: [], presetCosts: null, presetCatalog: null }, 0)));
    expect(page.usePricingCatalogStore.getState().models).toBeNull();
  });
});
