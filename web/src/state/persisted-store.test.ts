import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeStorePlugin, createFakeStorePlugin } from "@/platform/testing/fake-store-plugin";
import { type FakeHandler } from "@/platform/testing/fake-transport";

// Each call is a fresh page: new module instances, so a new adapter cache and new stores that
// read their files at once, as after a restart of the program.
async function loadPage(plugin: FakeStorePlugin, handlers: Record<string, FakeHandler> = {}) {
  vi.resetModules();
  const { installFakeTransport } = await import("@/platform/testing/fake-transport");
  const fake = installFakeTransport({ ...plugin.handlers, log_client_error: () => null, ...handlers });
  const settings = await import("./settings-store");
  const persisted = await import("./persisted-store");
  const files = await import("./store-files");
  return { fake, ...settings, ...persisted, ...files };
}

type Hydrating = { persist: { hasHydrated(): boolean; onFinishHydration(cb: () => void): () => void } };
const hydrated = (store: Hydrating) =>
  new Promise<void>((resolve) => {
    if (store.persist.hasHydrated()) resolve();
    else store.persist.onFinishHydration(() => resolve());
  });

// Lets every queued command and its continuations run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const record = (state: Record<string, unknown>, version: number) => JSON.stringify({ state, version });
const writes = (plugin: FakeStorePlugin) => plugin.log.filter((e) => e.cmd === "set" || e.cmd === "save");

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => consoleError.mockRestore());

describe("settings store", () => {
  it("starts from the defaults on a first start and writes nothing until a change", async () => {
    const plugin = createFakeStorePlugin();
    const page = await loadPage(plugin);
    await hydrated(page.useSettingsStore);
    await settle();
    const s = page.useSettingsStore.getState();
    expect(page.dataFields(s)).toEqual(page.DEFAULT_SETTINGS);
    expect(s.visibleTools["depth-map-generator"]).toBe(false);
    expect(s.shortcuts.markOut).toBe("]");
    expect(writes(plugin)).toEqual([]);
    expect(plugin.log.filter((e) => e.cmd === "load")).toHaveLength(1);

    s.setTheme("dark");
    s.setTheme("dark");
    await settle();
    expect(plugin.log.filter((e) => e.cmd === "set")).toHaveLength(2);
    expect(plugin.savesOf("settings.json")).toBe(2);
    const saved = plugin.savedRecord("settings.json", "korvane-settings")!;
    expect(saved.version).toBe(1);
    expect(saved.state).toEqual({ ...page.DEFAULT_SETTINGS, theme: "dark" });
  });

  it.each([
    { version: 0, depthMap: false, writtenBack: true },
    { version: 1, depthMap: true, writtenBack: false },
    { version: 2, depthMap: true, writtenBack: true },
  ])("migrates a version $version record of visible tools", async ({ version, depthMap, writtenBack }) => {
    const stored = { visibleTools: { "depth-map-generator": true, upscale: false }, theme: "light" };
    const plugin = createFakeStorePlugin({ "settings.json": { "korvane-settings": record(stored, version) } });
    const page = await loadPage(plugin);
    await hydrated(page.useSettingsStore);
    await settle();
    const { visibleTools, theme } = page.useSettingsStore.getState();
    expect(visibleTools).toEqual({
      ...page.DEFAULT_SETTINGS.visibleTools,
      "depth-map-generator": depthMap,
      upscale: false,
    });
    expect(theme).toBe("light");
    expect(plugin.savesOf("settings.json")).toBe(writtenBack ? 1 : 0);
    const saved = plugin.savedRecord("settings.json", "korvane-settings")!;
    expect(saved.version).toBe(writtenBack ? 1 : version);
    if (writtenBack) expect(saved.state.visibleTools).toEqual(visibleTools);
  });

  it("fills shortcut actions a stored map lacks, keeps unknown ones, and resets to the defaults", async () => {
    const stored = { shortcuts: { zoomIn: "Ctrl+i", retired: "x" } };
    const plugin = createFakeStorePlugin({ "settings.json": { "korvane-settings": record(stored, 1) } });
    const page = await loadPage(plugin);
    await hydrated(page.useSettingsStore);
    const store = page.useSettingsStore;
    expect(store.getState().shortcuts).toEqual({ ...page.DEFAULT_SETTINGS.shortcuts, zoomIn: "Ctrl+i", retired: "x" });

    store.getState().setShortcut("markIn", "i");
    store.getState().setToolVisible("audio-speech", false);
    expect(store.getState().shortcuts.markIn).toBe("i");
    expect(store.getState().visibleTools["audio-speech"]).toBe(false);
    store.getState().resetShortcuts();
    expect(store.getState().shortcuts).toEqual(page.DEFAULT_SETTINGS.shortcuts);
  });

  it("keeps a change across a restart of the page", async () => {
    const plugin = createFakeStorePlugin();
    const first = await loadPage(plugin);
    await hydrated(first.useSettingsStore);
    first.useSettingsStore.getState().setLanguage("en");
    first.useSettingsStore.getState().setRegionCaptureHotkeyEnabled(false);
    await settle();

    const second = await loadPage(plugin);
    await hydrated(second.useSettingsStore);
    expect(second.useSettingsStore.getState()).toMatchObject({ language: "en", regionCaptureHotkeyEnabled: false });
  });
});

describe("persisted stores", () => {
  it("ignores a record of another version without a migration, with the console error", async () => {
    const stored = { models: [{ id: "m" }], presetCosts: {}, presetCatalog: null };
    const plugin = createFakeStorePlugin({ "catalog-cache.json": { "pricing-catalog": record(stored, 0) } });
    const page = await loadPage(plugin);
    const catalog = page.createPersistedStore<{ models: unknown[] | null }>(() => ({ models: null }), {
      name: "pricing-catalog",
      storage: page.createStoreFileStorage("catalog-cache.json"),
      version: 1,
    });
    await hydrated(catalog);
    await settle();
    expect(catalog.getState().models).toBeNull();
    expect(consoleError).toHaveBeenCalledWith(
      "State loaded from storage couldn't be migrated since no migrate function was provided",
    );
    expect(plugin.savesOf("catalog-cache.json")).toBe(0);
  });

  it("keeps both stores of one file when they change in the same moment", async () => {
    const plugin = createFakeStorePlugin();
    const page = await loadPage(plugin);
    type Announcements = { dismissedIds: string[]; dismiss: (id: string) => void };
    const announcements = page.createPersistedStore<Announcements, Pick<Announcements, "dismissedIds">>(
      (set) => ({ dismissedIds: [], dismiss: (id) => set((s) => ({ dismissedIds: [...s.dismissedIds, id] })) }),
      { name: "korvane-announcements", storage: page.settingsFileStorage, partialize: (s) => ({ dismissedIds: s.dismissedIds }) },
    );
    await Promise.all([hydrated(page.useSettingsStore), hydrated(announcements)]);
    page.useSettingsStore.getState().setGalleryFolder("/home/u/Pictures/Korvane");
    announcements.getState().dismiss("a1");
    await settle();

    expect(plugin.log.filter((e) => e.cmd === "load")).toHaveLength(1);
    expect(plugin.savedRecord("settings.json", "korvane-settings")!.state.galleryFolder).toBe("/home/u/Pictures/Korvane");
    expect(plugin.savedRecord("settings.json", "korvane-announcements")).toEqual({
      state: { dismissedIds: ["a1"] },
      version: 0,
    });
  });

  it("holds a change made before the file is read, then applies it over the stored record", async () => {
    const stored = { theme: "dark", galleryFolder: "/g", visibleTools: { upscale: false } };
    const plugin = createFakeStorePlugin({ "settings.json": { "korvane-settings": record(stored, 1) } });
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const page = await loadPage(plugin, {
      "plugin:store|get": async (args) => {
        await gate;
        return plugin.handlers["plugin:store|get"](args);
      },
    });
    const store = page.useSettingsStore;
    store.getState().setLanguage("en");
    store.getState().setToolVisible("compare", false);
    expect(store.getState().language).toBe("en");
    await settle();
    expect(writes(plugin)).toEqual([]);
    expect(store.persist.hasHydrated()).toBe(false);

    release();
    await hydrated(store);
    await settle();
    expect(store.getState()).toMatchObject({ theme: "dark", galleryFolder: "/g", language: "en" });
    expect(store.getState().visibleTools).toMatchObject({ upscale: false, compare: false, generate: true });
    expect(plugin.savedRecord("settings.json", "korvane-settings")!.state).toMatchObject({
      theme: "dark",
      galleryFolder: "/g",
      language: "en",
      visibleTools: { upscale: false, compare: false },
    });
  });

  it("reports a file that fails to load and tries again on the next change", async () => {
    const stored = { galleryFolder: "/g" };
    const plugin = createFakeStorePlugin({ "settings.json": { "korvane-settings": record(stored, 1) } });
    plugin.failLoads("settings.json", 1);
    const page = await loadPage(plugin);
    const store = page.useSettingsStore;
    await settle();
    expect(store.persist.hasHydrated()).toBe(false);
    expect(consoleError).toHaveBeenCalledWith("Failed to load store file settings.json", "failed to load store settings.json");
    expect(page.fake.callsTo("log_client_error").map((c) => c.args)).toContainEqual({
      context: "store file settings.json",
      message: "failed to load store settings.json",
    });

    store.getState().setTheme("light");
    await hydrated(store);
    await settle();
    expect(plugin.log.filter((e) => e.cmd === "load")).toHaveLength(2);
    expect(store.getState()).toMatchObject({ galleryFolder: "/g", theme: "light" });
    expect(plugin.savedRecord("settings.json", "korvane-settings")!.state).toMatchObject({
      galleryFolder: "/g",
      theme: "light",
    });
  });

  it.each([
    { what: "cut off", value: '{"state":{"galleryFolder":"/home/u/Pic' },
    { what: "not a string", value: { state: { galleryFolder: "/home/u/Pictures" }, version: 1 } },
    { what: "not a record", value: "[1,2]" },
    { what: "a record whose state is not an object", value: '{"state":"dark","version":1}' },
  ])("keeps a copy of a file whose settings record is $what before anything replaces it", async ({ value }) => {
    const file = { "korvane-settings": value, "korvane-app-lock": record({ blocked: false }, 0) };
    const plugin = createFakeStorePlugin({ "settings.json": file });
    const page = await loadPage(plugin);
    const { useKeptRecordsStore } = await import("./kept-records-store");
    await hydrated(page.useSettingsStore);
    await settle();
    expect(page.dataFields(page.useSettingsStore.getState())).toEqual(page.DEFAULT_SETTINGS);
    expect(plugin.log.map((e) => e.cmd)).toEqual(["load", "get", "keep_aside"]);
    expect(plugin.disk.get("settings.json.corrupt-1")).toEqual(file);
    expect(useKeptRecordsStore.getState().kept).toEqual([
      { store: "korvane-settings", copy: "/data/settings.json.corrupt-1" },
    ]);
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError).toHaveBeenCalledWith(
      "The stored record of korvane-settings cannot be read; using the defaults",
      "kept /data/settings.json.corrupt-1",
    );

    page.useSettingsStore.getState().setUiMode("advanced");
    await settle();
    expect(plugin.savedRecord("settings.json", "korvane-settings")!.state.uiMode).toBe("advanced");
    expect(plugin.disk.get("settings.json.corrupt-1")).toEqual(file);
  });

  it("keeps the copy for every persisted store, in that store's own file", async () => {
    const plugin = createFakeStorePlugin({ "activity.json": { "korvane-activity": '{"state":{"entries":[{"id"' } });
    const page = await loadPage(plugin);
    const { useKeptRecordsStore } = await import("./kept-records-store");
    const activity = page.createPersistedStore<{ entries: unknown[] }>(() => ({ entries: [] }), {
      name: "korvane-activity",
      storage: page.createStoreFileStorage("activity.json"),
    });
    await hydrated(activity);
    expect(plugin.disk.get("activity.json.corrupt-1")).toEqual({ "korvane-activity": '{"state":{"entries":[{"id"' });
    expect(useKeptRecordsStore.getState().kept).toEqual([
      { store: "korvane-activity", copy: "/data/activity.json.corrupt-1" },
    ]);
    // Readable records and absent ones keep nothing.
    await hydrated(page.useSettingsStore);
    await settle();
    expect(plugin.log.filter((e) => e.cmd === "keep_aside")).toHaveLength(1);
  });

  it("writes nothing over an unreadable record while its copy cannot be kept, and tries again", async () => {
    const plugin = createFakeStorePlugin({ "settings.json": { "korvane-settings": "{cut" } });
    let refusals = 1;
    const page = await loadPage(plugin, {
      "plugin:store|keep_aside": (args) => {
        if (refusals-- > 0) throw "disk full";
        return plugin.handlers["plugin:store|keep_aside"](args);
      },
    });
    const store = page.useSettingsStore;
    await settle();
    expect(store.persist.hasHydrated()).toBe(false);
    expect(consoleError).toHaveBeenCalledWith("Failed to read korvane-settings from its store file", "disk full");

    // The change that retries the read is held; it lands on the defaults once the copy is kept.
    store.getState().setTheme("dark");
    await hydrated(store);
    await settle();
    const writesBeforeCopy = plugin.log.findIndex((e) => e.cmd === "set");
    expect(plugin.log.findIndex((e) => e.cmd === "keep_aside")).toBeLessThan(writesBeforeCopy);
    expect(plugin.disk.get("settings.json.corrupt-1")).toEqual({ "korvane-settings": "{cut" });
    expect(plugin.savedRecord("settings.json", "korvane-settings")!.state.theme).toBe("dark");
  });

  it("reports a write that fails instead of leaving it unhandled", async () => {
    const plugin = createFakeStorePlugin();
    const page = await loadPage(plugin, {
      "plugin:store|save": () => {
        throw "disk full";
      },
    });
    await hydrated(page.useSettingsStore);
    page.useSettingsStore.getState().setTheme("dark");
    await settle();
    expect(consoleError).toHaveBeenCalledWith("Failed to save korvane-settings", "disk full");
    expect(page.fake.callsTo("log_client_error").map((c) => c.args)).toContainEqual({
      context: "store korvane-settings",
      message: "disk full",
    });
  });
});

describe("store files", () => {
  it("shares one load between concurrent first uses and answers null for an absent key", async () => {
    const plugin = createFakeStorePlugin({ "activity.json": { "korvane-activity": "x" } });
    const page = await loadPage(plugin);
    const a = page.createStoreFileStorage("activity.json");
    const b = page.createStoreFileStorage("activity.json");
    expect(await Promise.all([a.getItem("korvane-activity"), b.getItem("other")])).toEqual(["x", null]);
    expect(plugin.log.filter((e) => e.cmd === "load" && e.file === "activity.json")).toHaveLength(1);
  });

  it("removes the legacy keys with one delete and one save each, also when they are absent", async () => {
    const plugin = createFakeStorePlugin({ "settings.json": { "pelandor-settings": "{}", kept: "1" } });
    const page = await loadPage(plugin);
    await page.removeLegacyStoreKeys();
    expect(plugin.log.filter((e) => e.cmd === "delete").map((e) => e.key)).toEqual([...page.LEGACY_SETTINGS_KEYS]);
    expect(plugin.savesOf("settings.json")).toBe(3);
    expect(plugin.disk.get("settings.json")).toEqual({ kept: "1" });
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("reports a failed legacy clean-up on the console", async () => {
    const plugin = createFakeStorePlugin();
    const page = await loadPage(plugin, {
      "plugin:store|delete": () => {
        throw "read-only";
      },
    });
    await page.removeLegacyStoreKeys();
    expect(consoleError).toHaveBeenCalledWith("Failed to clean up legacy settings keys", "read-only");
  });
});
