import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { DownloadOutcome } from "@/platform/commands";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { DEFAULT_SETTINGS, useSettingsStore } from "@/state/settings-store";
import { type Deferred, deferred } from "@/test/deferred";
import { englishI18n } from "@/test/english";
import { ModelDownloadsDialog } from "./model-downloads-dialog";
import { ModelStatusRow } from "./model-status-row";
import { SettingsWrapper } from "./test-wrapper";

const t = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);
const MB = 1048576;
const DEFAULT_DIR = "/home/u/.local/share/com.korvane.desktop/models";

let fake: FakeTransport;
let present: Set<string>;

function install(handlers: Record<string, FakeHandler> = {}) {
  fake = installFakeTransport({
    get_models_directory: () => DEFAULT_DIR,
    get_default_models_directory: () => DEFAULT_DIR,
    check_model_exists: (args) => present.has((args as { filename: string }).filename),
    ...handlers,
  });
}

beforeEach(() => {
  present = new Set(["object-detect-fast.bin"]);
  install();
  act(() => {
    useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  });
});

const dialog = (open = true) => (
  <SettingsWrapper>
    <ModelDownloadsDialog open={open} onOpenChange={() => undefined} />
  </SettingsWrapper>
);

const location = () => document.querySelector('[data-slot="models-location"]') as HTMLElement;
const row = (file: string) => document.querySelector(`[data-slot="model-status-row"][data-file="${file}"]`) as HTMLElement;
const settled = (file: string) => waitFor(() => expect(row(file)?.hasAttribute("data-present")).toBe(true));

describe("ModelDownloadsDialog location", () => {
  it("offers no reset while the folder is the default, and one otherwise", async () => {
    const view = render(dialog());
    await waitFor(() => expect(location().querySelector('[data-slot="models-folder"]')?.textContent).toBe(DEFAULT_DIR));
    expect(within(location()).queryByRole("button", { name: t("manageModelsDialog.storageLocation.resetToDefault") })).toBeNull();
    view.unmount();

    install({ get_models_directory: () => "/data/models" });
    render(dialog());
    await waitFor(() => expect(location().querySelector('[data-slot="models-folder"]')?.textContent).toBe("/data/models"));
    expect(within(location()).getByRole("button", { name: t("manageModelsDialog.storageLocation.resetToDefault") })).toBeTruthy();
  });

  it("subscribes before the move, counts files from 1, and ends on the new folder", async () => {
    const moved = deferred<null>();
    const listenAnswered = deferred<void>();
    const listen = () => fake.builtIn("plugin:event|listen");
    install({
      "plugin:dialog|open": () => "/data/models",
      set_models_directory: () => moved.promise,
      "plugin:event|listen": async (args) => {
        const id = listen()(args);
        await listenAnswered.promise;
        return id;
      },
    });
    render(dialog());
    await waitFor(() => expect(location().querySelector('[data-slot="models-folder"]')?.textContent).toBe(DEFAULT_DIR));
    fireEvent.click(within(location()).getByRole("button", { name: t("settingsView.galleryFolder.browse") }));
    await waitFor(() => expect(within(location()).getByRole("status").textContent).toBe(t("common.starting")));
    await waitFor(() =>
      expect(fake.callsTo("plugin:event|listen").some((c) => (c.args as { event: string }).event === "model-relocation-progress")).toBe(true),
    );
    expect(fake.callsTo("set_models_directory")).toHaveLength(0);
    await act(async () => listenAnswered.resolve());
    await waitFor(() => expect(fake.callsTo("set_models_directory")).toHaveLength(1));
    expect(fake.callsTo("set_models_directory")[0].args).toEqual({ newPath: "/data/models" });

    act(() => fake.emitEvent("model-relocation-progress", { fileIndex: 0, totalFiles: 3, currentFile: "upscaler-standard.bin" }));
    expect(within(location()).getByRole("status").textContent).toBe("Moving files… (1/3): upscaler-standard.bin");
    await act(async () => moved.resolve(null));
    expect(location().querySelector('[data-slot="models-folder"]')?.textContent).toBe("/data/models");
    expect(within(location()).getByRole("button", { name: t("manageModelsDialog.storageLocation.resetToDefault") })).toBeTruthy();
    // The subscription has ended.
    act(() => fake.emitEvent("model-relocation-progress", { fileIndex: 1, totalFiles: 3, currentFile: "x.bin" }));
    expect(within(location()).queryByRole("status")).toBeNull();
  });

  it.each([
    ["busy", t("backendErrors.busy")],
    ["storage_error", t("manageModelsDialog.storageLocation.moveFailed")],
  ])("a move failing with %s shows its text and keeps the folder", async (code, text) => {
    install({ get_models_directory: () => "/data/models", set_models_directory: () => Promise.reject(code) });
    render(dialog());
    const reset = await within(location()).findByRole("button", { name: t("manageModelsDialog.storageLocation.resetToDefault") });
    // The button shows once the current folder is known; it moves only once the default folder
    // has been read too, which may come a little later.
    await waitFor(() => {
      fireEvent.click(reset);
      expect(fake.callsTo("set_models_directory")).toHaveLength(1);
    });
    expect((await within(location()).findByRole("alert")).textContent).toBe(text);
    expect(fake.callsTo("set_models_directory")[0].args).toEqual({ newPath: DEFAULT_DIR });
    expect(location().querySelector('[data-slot="models-folder"]')?.textContent).toBe("/data/models");
  });

  it("reset does nothing while the default folder is unknown", async () => {
    install({ get_models_directory: () => "/data/models", get_default_models_directory: () => Promise.reject("internal_error") });
    render(dialog());
    const reset = await within(location()).findByRole("button", { name: t("manageModelsDialog.storageLocation.resetToDefault") });
    fireEvent.click(reset);
    await act(async () => undefined);
    expect(fake.callsTo("set_models_directory")).toHaveLength(0);
  });
});

describe("ModelDownloadsDialog panes", () => {
  it("opens on the object mask generator, lists the four tools and keeps the choice across closing", async () => {
    const view = render(dialog());
    const tools = document.querySelector('[data-slot="model-tools"]') as HTMLElement;
    expect([...tools.querySelectorAll("button")].map((b) => b.getAttribute("data-tool"))).toEqual([
      "object-mask-generator",
      "background-remover",
      "depth-map-generator",
      "upscale",
    ]);
    expect([...tools.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Image"]);
    expect(document.querySelector('[data-slot="tier-pane"]')?.getAttribute("data-tool")).toBe("object-mask-generator");
    await settled("object-detect-fast.bin");

    fireEvent.click(within(tools).getByText("Upscale"));
    const pane = document.querySelector('[data-slot="upscale-pane"]') as HTMLElement;
    expect(pane.querySelectorAll('[data-slot="model-status-row"]')).toHaveLength(6);
    view.rerender(dialog(false));
    view.rerender(dialog(true));
    expect(document.querySelector('[data-slot="upscale-pane"]')).toBeTruthy();
  });

  it("stores the background remover's quality tier from its table", async () => {
    render(dialog());
    fireEvent.click(screen.getByText("Background Remover", { selector: "button" }));
    const pane = document.querySelector('[data-slot="tier-pane"]') as HTMLElement;
    expect(within(pane).getByText(t("settingsView.defaultModelForTool", { label: "Background Remover" }))).toBeTruthy();
    const qualityRow = within(pane).getAllByRole("row").find((r) => r.textContent?.includes("467 MB")) as HTMLElement;
    fireEvent.click(qualityRow);
    expect(useSettingsStore.getState().backgroundRemoverDefaultTier).toBe("quality");
    expect(useSettingsStore.getState().objectDetectDefaultTier).toBe("fast");
    await settled("background-remover-quality.bin");
  });
});

describe("ModelStatusRow", () => {
  const FILE = "background-remover-fast.bin";
  let downloads: Deferred<DownloadOutcome>[];

  beforeEach(() => {
    downloads = [];
    present = new Set();
    install({
      download_model_file: () => {
        const d = deferred<DownloadOutcome>();
        downloads.push(d);
        return d.promise;
      },
    });
  });

  const rowView = (file = FILE) =>
    render(
      <SettingsWrapper>
        <ModelStatusRow filename={file} label="Fast" sizeLabel="109 MB" />
      </SettingsWrapper>,
    );
  const sizeLine = () => row(FILE).querySelector("p.text-xs")?.textContent;

  async function startDownload() {
    rowView();
    await settled(FILE);
    fireEvent.click(within(row(FILE)).getByRole("button", { name: t("common.download") }));
    await waitFor(() => expect(downloads).toHaveLength(1));
  }

  it("shows its own file's progress only, then the check once completed", async () => {
    await startDownload();
    expect(row(FILE).querySelector('[data-slot="spinner"]')).toBeTruthy();
    expect(sizeLine()).toBe("109 MB");
    act(() => fake.emitEvent("model-download-progress", { filename: "object-detect-fast.bin", downloaded: MB, total: 2 * MB }));
    expect(sizeLine()).toBe("109 MB");
    act(() => fake.emitEvent("model-download-progress", { filename: FILE, downloaded: 16777216, total: 33554432 }));
    expect(sizeLine()).toBe("109 MB — 16.0 MB / 32.0 MB");
    await act(async () => downloads[0].resolve({ status: "Completed" }));
    expect(row(FILE).getAttribute("data-present")).toBe("true");
    expect(row(FILE).querySelector('[data-slot="model-present"]')).toBeTruthy();
    expect(within(row(FILE)).getByRole("button", { name: "Remove Fast" })).toBeTruthy();
    expect(sizeLine()).toBe("109 MB");
  });

  it("a paused download is not a model: the row offers the download again", async () => {
    await startDownload();
    await act(async () => downloads[0].resolve({ status: "Paused" }));
    expect(row(FILE).getAttribute("data-present")).toBe("false");
    expect(within(row(FILE)).getByRole("button", { name: t("common.download") })).toBeTruthy();
  });

  it("shows a failed download's text and offers it again", async () => {
    await startDownload();
    await act(async () => downloads[0].reject("download_unavailable"));
    expect(within(row(FILE)).getByRole("alert").textContent).toBe(t("backendErrors.downloadUnavailable"));
    expect(within(row(FILE)).getByRole("button", { name: t("common.download") })).toBeTruthy();
  });

  it("removes the file and checks again; a packaged copy that comes back shows as present", async () => {
    present.add(FILE);
    let packagedCopy = false;
    install({
      check_model_exists: () => present.has(FILE),
      remove_model_file: () => {
        if (!packagedCopy) present.delete(FILE);
        return null;
      },
    });
    const view = rowView();
    await settled(FILE);
    fireEvent.click(within(row(FILE)).getByRole("button", { name: "Remove Fast" }));
    await waitFor(() => expect(row(FILE).getAttribute("data-present")).toBe("false"));
    expect(fake.callsTo("remove_model_file")[0].args).toEqual({ filename: FILE });
    expect(fake.callsTo("check_model_exists")).toHaveLength(2);
    expect(fake.callsTo("discard_model_download")).toHaveLength(0);
    view.unmount();

    present.add(FILE);
    packagedCopy = true;
    rowView();
    await settled(FILE);
    fireEvent.click(within(row(FILE)).getByRole("button", { name: "Remove Fast" }));
    await waitFor(() => expect(fake.callsTo("check_model_exists")).toHaveLength(4));
    expect(row(FILE).getAttribute("data-present")).toBe("true");
  });

  it.each([
    ["busy", t("backendErrors.busy")],
    ["storage_error", t("modelStatusRow.removeFailed")],
  ])("a removal failing with %s shows its text and the file stays present", async (code, text) => {
    present.add(FILE);
    install({ check_model_exists: () => true, remove_model_file: () => Promise.reject(code) });
    rowView();
    await settled(FILE);
    fireEvent.click(within(row(FILE)).getByRole("button", { name: "Remove Fast" }));
    expect((await within(row(FILE)).findByRole("alert")).textContent).toBe(text);
    expect(row(FILE).getAttribute("data-present")).toBe("true");
  });

  it("a failed check leaves the row unchecked with the download offered", async () => {
    install({ check_model_exists: () => Promise.reject("internal_error") });
    rowView();
    await waitFor(() => expect(fake.callsTo("check_model_exists")).toHaveLength(1));
    await act(async () => undefined);
    expect(row(FILE).hasAttribute("data-present")).toBe(false);
    expect(within(row(FILE)).getByRole("button", { name: t("common.download") })).toBeTruthy();
  });
});
