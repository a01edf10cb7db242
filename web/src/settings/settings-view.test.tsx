import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GpuStatus, ModelLibrarySummary } from "@/platform/commands";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { DEFAULT_SETTINGS, useSettingsStore } from "@/state/settings-store";
import { type Deferred, deferred } from "@/test/deferred";
import { englishI18n } from "@/test/english";
import { effective_use_gpu } from "./gpu-section";
import { log_file_name } from "./logs-section";
import { SettingsView } from "./settings-view";
import { SettingsWrapper } from "./test-wrapper";

const t = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);

const GPU: GpuStatus = {
  supported: true,
  unsupportedReason: null,
  adapters: [{ name: "Radeon 7800", vramMb: 16384, discrete: true }],
  selected: { name: "Radeon 7800", vramMb: 16384, discrete: true },
  recommended: true,
};
const NO_GPU: GpuStatus = { ...GPU, supported: false, unsupportedReason: "not_windows", selected: null };

let fake: FakeTransport;

function install(handlers: Parameters<typeof installFakeTransport>[0] = {}) {
  fake = installFakeTransport({
    "plugin:app|version": () => "1.9.5",
    get_default_model_library_directory: () => "/home/u/.local/share/com.korvane.desktop/models-3d",
    gpu_status: () => NO_GPU,
    cpu_status: () => ({ supported: true, unsupportedReason: null }),
    find_blender: () => Promise.reject("no blender"),
    ...handlers,
  });
}

beforeEach(() => {
  install();
  act(() => {
    useSettingsStore.setState({ ...DEFAULT_SETTINGS, galleryFolder: "/home/u/Pictures/Korvane" });
  });
});

afterEach(() => {
  vi.useRealTimers();
});

const view = () => render(<SettingsView />, { wrapper: SettingsWrapper });
const section = (slot: string) => document.querySelector(`[data-slot="${slot}"]`) as HTMLElement;
const button = (scope: HTMLElement, name: string) => within(scope).getByRole("button", { name });

describe("SettingsView page", () => {
  it("shows the sections in order, with the version in the about card", async () => {
    view();
    const slots = [...document.querySelectorAll('[data-slot="settings-view"] > div > section')].map((s) =>
      s.getAttribute("data-slot"),
    );
    expect(slots).toEqual([
      "settings-gallery",
      "settings-model-library",
      "settings-blender",
      "settings-language",
      "settings-theme",
      "settings-hotkey",
      "settings-advanced-mode",
      "settings-visible-tools",
      "settings-gpu",
      "settings-shortcuts",
      "settings-local-models",
      "settings-logs",
      "settings-about",
    ]);
    await waitFor(() => expect(section("about-product").textContent).toBe("Korvane v1.9.5"));
    expect(section("about-credit").textContent).toBe("Created by Korvane");
  });

  it("shows the product without a version when the version query fails, and an update check when given one", async () => {
    install({ "plugin:app|version": () => Promise.reject("no app plugin") });
    const UpdateCheck = () => <button type="button">check now</button>;
    render(<SettingsView aboutUpdateCheck={UpdateCheck} />, { wrapper: SettingsWrapper });
    await waitFor(() => expect(fake.callsTo("plugin:app|version")).toHaveLength(1));
    await act(async () => undefined);
    expect(section("about-product").textContent).toBe("Korvane");
    expect(button(section("settings-about"), "check now")).toBeTruthy();
  });

  it("lists the ten optional tools with depth off by default, and stores a change", () => {
    view();
    const tools = section("settings-visible-tools");
    const switches = within(tools).getAllByRole("switch");
    expect(switches).toHaveLength(10);
    expect([...tools.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Image", "Video", "Audio"]);
    const off = switches.filter((s) => s.getAttribute("aria-checked") === "false");
    expect(off.map((s) => s.closest("[data-tool]")?.getAttribute("data-tool"))).toEqual(["depth-map-generator"]);
    fireEvent.click(within(tools).getByRole("switch", { name: "Background Remover" }));
    expect(useSettingsStore.getState().visibleTools["background-remover"]).toBe(false);
  });

  it("theme, advanced mode and hotkey write their settings; a click on the chosen theme keeps it", () => {
    view();
    const theme = section("settings-theme");
    fireEvent.click(within(theme).getByRole("radio", { name: t("settingsView.theme.dark") }));
    expect(useSettingsStore.getState().theme).toBe("dark");
    fireEvent.click(within(theme).getByRole("radio", { name: t("settingsView.theme.dark") }));
    expect(useSettingsStore.getState().theme).toBe("dark");

    fireEvent.click(within(section("settings-advanced-mode")).getByRole("switch"));
    expect(useSettingsStore.getState().uiMode).toBe("advanced");
    fireEvent.click(within(section("settings-advanced-mode")).getByRole("switch"));
    expect(useSettingsStore.getState().uiMode).toBe("simple");

    fireEvent.click(within(section("settings-hotkey")).getByRole("switch"));
    expect(useSettingsStore.getState().regionCaptureHotkeyEnabled).toBe(false);
    expect(section("settings-hotkey").querySelector(".font-mono")?.textContent).toBe("Ctrl+Alt+R");
  });

  it("opens the shortcuts dialog", async () => {
    view();
    fireEvent.click(button(section("settings-shortcuts"), t("shortcuts.groups.open")));
    expect(await screen.findByRole("dialog", { name: t("shortcuts.title") })).toBeTruthy();
  });
});

describe("SettingsView gallery folder", () => {
  it("keeps the old folder and shows the rejection's text when the library check fails", async () => {
    install({
      "plugin:dialog|open": () => "/home/u/models-3d/inside",
      validate_model_library: () => Promise.reject("The 3D model library must be separate from the Gallery folder"),
    });
    view();
    fireEvent.click(button(section("settings-gallery"), t("settingsView.galleryFolder.browse")));
    const alert = await within(section("settings-gallery")).findByRole("alert");
    expect(alert.textContent).toBe("The 3D model library must be separate from the Gallery folder");
    expect(useSettingsStore.getState().galleryFolder).toBe("/home/u/Pictures/Korvane");
    expect(fake.callsTo("validate_model_library")[0].args).toEqual({
      configured: null,
      galleryFolder: "/home/u/models-3d/inside",
    });
  });

  it("stores an accepted folder, and does nothing when the dialog is cancelled", async () => {
    let answer: string | null = null;
    install({ "plugin:dialog|open": () => answer, validate_model_library: () => ({ path: "/lib" }) });
    view();
    fireEvent.click(button(section("settings-gallery"), t("settingsView.galleryFolder.browse")));
    await waitFor(() => expect(fake.callsTo("plugin:dialog|open")).toHaveLength(1));
    expect(fake.callsTo("plugin:dialog|open")[0].args).toEqual({ options: { directory: true, multiple: false } });
    expect(fake.callsTo("validate_model_library")).toHaveLength(0);
    answer = "/data/Gallery";
    fireEvent.click(button(section("settings-gallery"), t("settingsView.galleryFolder.browse")));
    await waitFor(() => expect(useSettingsStore.getState().galleryFolder).toBe("/data/Gallery"));
    expect(section("settings-gallery").querySelector('[data-slot="folder-box"]')?.textContent).toBe("/data/Gallery");
  });
});

describe("SettingsView 3D model library", () => {
  const libraryBox = () => section("settings-model-library").querySelector('[data-slot="folder-box"]')?.textContent;

  it("shows the default text until the default location is known, then the location", async () => {
    const answer = deferred<string>();
    install({ get_default_model_library_directory: () => answer.promise });
    view();
    expect(libraryBox()).toBe(t("settingsView.modelLibrary.defaultLocation"));
    await act(async () => answer.resolve("/home/u/.local/share/com.korvane.desktop/models-3d"));
    expect(libraryBox()).toBe("/home/u/.local/share/com.korvane.desktop/models-3d");
    act(() => {
      useSettingsStore.setState({ modelLibraryFolder: "/data/3d" });
    });
    expect(libraryBox()).toBe("/data/3d");
  });

  it("moves to a confirmed folder, then resets to the default with null", async () => {
    const plan: ModelLibrarySummary = { path: "/data/3d", files: 0, bytes: 0 };
    install({
      "plugin:dialog|open": () => "/data/3d",
      inspect_model_library_migration: (args) => ({ ...plan, path: (args as { destination: string | null }).destination ?? "/default" }),
      migrate_model_library: () => plan,
    });
    view();
    const library = section("settings-model-library");
    expect(within(library).queryByRole("button", { name: t("settingsView.modelLibrary.reset") })).toBeNull();
    fireEvent.click(button(library, t("settingsView.galleryFolder.browse")));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("/data/3d")).toBeTruthy();
    expect(within(dialog).getByText("0 models (0 MB) will be moved.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: t("settingsView.modelLibrary.move") }));
    await waitFor(() => expect(useSettingsStore.getState().modelLibraryFolder).toBe("/data/3d"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsTo("migrate_model_library")[0].args).toEqual({
      current: null,
      destination: "/data/3d",
      galleryFolder: "/home/u/Pictures/Korvane",
    });

    fireEvent.click(button(library, t("settingsView.modelLibrary.reset")));
    const again = await screen.findByRole("dialog");
    expect(fake.callsTo("inspect_model_library_migration")[1].args).toEqual({
      current: "/data/3d",
      destination: null,
      galleryFolder: "/home/u/Pictures/Korvane",
    });
    fireEvent.click(within(again).getByRole("button", { name: t("settingsView.modelLibrary.move") }));
    await waitFor(() => expect(useSettingsStore.getState().modelLibraryFolder).toBeNull());
    await waitFor(() => expect(within(library).queryByRole("button", { name: t("settingsView.modelLibrary.reset") })).toBeNull());
  });

  it("shows a plan's size in megabytes with at most one decimal", async () => {
    install({
      "plugin:dialog|open": () => "/data/3d",
      inspect_model_library_migration: () => ({ path: "/data/3d", files: 3, bytes: 1.25 * 1048576 }),
    });
    view();
    fireEvent.click(button(section("settings-model-library"), t("settingsView.galleryFolder.browse")));
    expect(await screen.findByText("3 models (1.3 MB) will be moved.")).toBeTruthy();
  });

  it("words a failure the library gives no sentence for as the failed step", async () => {
    install({
      "plugin:dialog|open": () => "/data/3d",
      inspect_model_library_migration: () => Promise.reject("Model library inspection worker failed"),
    });
    view();
    const library = section("settings-model-library");
    fireEvent.click(button(library, t("settingsView.galleryFolder.browse")));
    expect((await within(library).findByRole("alert")).textContent).toBe(t("threeD.libraryErrors.checkFailed"));
  });

  it("shows a failed inspection under the row and a failed move in the dialog, which stays open", async () => {
    let inspectFails = true;
    install({
      "plugin:dialog|open": () => "/home/u/.local/share/com.korvane.desktop/models-3d/sub",
      inspect_model_library_migration: () =>
        inspectFails
          ? Promise.reject("Choose a folder outside the current 3D model library")
          : { path: "/data/3d", files: 2, bytes: 2048 },
      migrate_model_library: () => Promise.reject("Cannot copy model library file: No space left on device"),
    });
    view();
    const library = section("settings-model-library");
    fireEvent.click(button(library, t("settingsView.galleryFolder.browse")));
    expect((await within(library).findByRole("alert")).textContent).toBe(
      "Choose a folder outside the current 3D model library",
    );
    expect(screen.queryByRole("dialog")).toBeNull();

    inspectFails = false;
    fireEvent.click(button(library, t("settingsView.galleryFolder.browse")));
    const dialog = await screen.findByRole("dialog");
    // The row's error is cleared by the new inspection, and shows nowhere while the plan is open.
    expect(within(library).queryByRole("alert")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: t("settingsView.modelLibrary.move") }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Cannot copy model library file: No space left on device");
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(useSettingsStore.getState().modelLibraryFolder).toBeNull();

    // Cancel clears the plan and the error.
    fireEvent.click(within(dialog).getByRole("button", { name: t("common.cancel") }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(within(library).queryByRole("alert")).toBeNull();
  });

  it("ignores Escape while the move runs, and a move that ends after the page left still stores the folder", async () => {
    let move!: Deferred<ModelLibrarySummary>;
    install({
      "plugin:dialog|open": () => "/data/3d",
      inspect_model_library_migration: () => ({ path: "/data/3d", files: 1, bytes: 10 }),
      migrate_model_library: () => {
        move = deferred();
        return move.promise;
      },
    });
    const page = view();
    fireEvent.click(button(section("settings-model-library"), t("settingsView.galleryFolder.browse")));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: t("settingsView.modelLibrary.move") }));
    await waitFor(() => expect(fake.callsTo("migrate_model_library")).toHaveLength(1));
    expect(within(dialog).getByRole("button", { name: t("common.cancel") })).toHaveProperty("disabled", true);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBe(dialog);

    page.unmount();
    await act(async () => move.resolve({ path: "/data/3d", files: 1, bytes: 10 }));
    expect(useSettingsStore.getState().modelLibraryFolder).toBe("/data/3d");
  });
});

describe("SettingsView graphics card", () => {
  const statuses: [string, GpuStatus | null][] = [
    ["unknown", null],
    ["unsupported", NO_GPU],
    ["recommended", GPU],
    ["not recommended", { ...GPU, recommended: false }],
  ];
  const expected: Record<string, [boolean, boolean, boolean]> = {
    // useGpu null, true, false
    unknown: [false, false, false],
    unsupported: [false, false, false],
    recommended: [true, true, false],
    "not recommended": [false, true, false],
  };

  it.each(statuses)("the effective choice for a %s card follows useGpu, else the recommendation", (name, status) => {
    expect([null, true, false].map((useGpu) => effective_use_gpu(status, useGpu))).toEqual(expected[name]);
  });

  it.each([
    ["unsupported", NO_GPU, true, false, true],
    ["recommended", GPU, null, true, false],
    ["not recommended", { ...GPU, recommended: false }, null, false, false],
    ["recommended but switched off", GPU, false, false, false],
  ] as const)("the switch for a %s card", async (_name, status, useGpu, checked, disabled) => {
    install({ gpu_status: () => status });
    act(() => {
      useSettingsStore.setState({ useGpu });
    });
    view();
    const gpu = within(section("settings-gpu"));
    await waitFor(() => expect(section("gpu-info").textContent).not.toBe(t("gpuSettings.detecting")));
    const toggle = gpu.getByRole("switch", { name: t("gpuSettings.label") });
    expect(toggle.getAttribute("aria-checked")).toBe(String(checked));
    expect(toggle).toHaveProperty("disabled", disabled);
  });

  it("is disabled while detecting, then shows the adapter and stores the user's choice", async () => {
    const answer = deferred<GpuStatus>();
    install({ gpu_status: () => answer.promise });
    view();
    const toggle = within(section("settings-gpu")).getByRole("switch", { name: t("gpuSettings.label") });
    expect(section("gpu-info").textContent).toBe(t("gpuSettings.detecting"));
    expect(toggle).toHaveProperty("disabled", true);
    await act(async () => answer.resolve({ ...GPU, recommended: false }));
    expect(section("gpu-info").textContent).toBe(
      t("gpuSettings.using", { adapter: "Radeon 7800" }) + t("gpuSettings.weakGpuNote"),
    );
    fireEvent.click(toggle);
    expect(useSettingsStore.getState().useGpu).toBe(true);
  });

  it("shows the no-adapter reason when gpu_status fails, and the platform's reason otherwise", async () => {
    install({ gpu_status: () => Promise.reject("internal_error") });
    const page = view();
    await waitFor(() =>
      expect(section("gpu-info").textContent).toBe(t("gpuSettings.unavailable") + t("gpuSettings.reason.no_adapter")),
    );
    page.unmount();
    install();
    view();
    await waitFor(() =>
      expect(section("gpu-info").textContent).toBe(t("gpuSettings.unavailable") + t("gpuSettings.reason.not_windows")),
    );
  });

  it.each([
    ["no_avx2", "cpuSettings.noAvx2"],
    ["not_x86", "cpuSettings.notX86"],
  ] as const)("a processor without support (%s) shows only the processor box", async (reason, key) => {
    install({ cpu_status: () => ({ supported: false, unsupportedReason: reason }), gpu_status: () => GPU });
    view();
    await waitFor(() => expect(section("cpu-unsupported")).toBeTruthy());
    expect(section("cpu-unsupported").textContent).toBe(t("cpuSettings.label") + t(key));
    expect(within(section("settings-gpu")).queryByRole("switch")).toBeNull();
  });
});

describe("SettingsView logs", () => {
  const saveButton = () =>
    section("settings-logs").querySelector("button") as HTMLButtonElement;

  it("names the file by the UTC time, which is already the next day at 23:30 west of UTC", () => {
    const zone = process.env.TZ;
    process.env.TZ = "America/New_York";
    try {
      const late = new Date(2026, 2, 14, 23, 30);
      expect(late.getTimezoneOffset()).toBeGreaterThan(0);
      expect(log_file_name(late)).toBe("korvane-logs-202603150330.txt");
    } finally {
      process.env.TZ = zone;
    }
  });

  it("saves through the save dialog, shows saved, and a later cancel returns to idle", async () => {
    let destination: string | null = "/home/u/logs.txt";
    install({ "plugin:dialog|save": () => destination, save_logs: () => null });
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(Date.UTC(2026, 11, 15, 23, 59, 30)));
    view();
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().textContent).toBe(t("collectLogs.saved")));
    expect(fake.callsTo("plugin:dialog|save")[0].args).toEqual({
      options: {
        defaultPath: "korvane-logs-202612152359.txt",
        filters: [{ name: t("collectLogs.fileFilter"), extensions: ["txt"] }],
      },
    });
    expect(fake.callsTo("save_logs")[0].args).toEqual({ destination: "/home/u/logs.txt" });

    destination = null;
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().textContent).toBe(t("collectLogs.save")));
    expect(fake.callsTo("save_logs")).toHaveLength(1);
    expect(within(section("settings-logs")).queryByRole("alert")).toBeNull();
  });

  it("shows the failure and is usable again when save_logs fails", async () => {
    install({ "plugin:dialog|save": () => "/ro/logs.txt", save_logs: () => Promise.reject("could not write the log file") });
    view();
    fireEvent.click(saveButton());
    expect((await within(section("settings-logs")).findByRole("alert")).textContent).toBe(t("collectLogs.failed"));
    expect(saveButton().disabled).toBe(false);
  });
});
