import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { WithEnglish, englishI18n } from "@/test/english";
import { can_run_upscale, expected_output, export_choices, useUpscaleProgress } from "./upscale";
import { UpscaleModelGate } from "./upscale-model-gate";

describe("can_run_upscale", () => {
  const base = {
    hasSource: true,
    needsAccount: false,
    runningInCloud: false,
    running: false,
    choice: { model: "standard" as const, useRestore: false, useSharpen: false },
  };
  const none = { model: null, useRestore: false, useSharpen: false };
  it.each([
    ["a source and a main model", base, true],
    ["no source", { ...base, hasSource: false }, false],
    ["while running", { ...base, running: true }, false],
    ["cleanup only without passes", { ...base, choice: none }, false],
    ["cleanup only with Restore", { ...base, choice: { ...none, useRestore: true } }, true],
    ["cleanup only with Sharpen", { ...base, choice: { ...none, useSharpen: true } }, true],
    ["in the cloud without a local choice", { ...base, runningInCloud: true, choice: none }, true],
    ["in the cloud while an account is needed", { ...base, runningInCloud: true, needsAccount: true }, false],
  ])("%s", (_, conditions, expected) => {
    expect(can_run_upscale(conditions)).toBe(expected);
  });
});

describe("expected_output and export_choices", () => {
  it("is four times the source with a main model and the source itself without", () => {
    expect(expected_output({ width: 1000, height: 500 }, "standard")).toEqual({ width: 4000, height: 2000 });
    expect(expected_output({ width: 1000, height: 500 }, null)).toEqual({ width: 1000, height: 500 });
  });

  const sizes = (w: number, h: number) => export_choices({ width: w, height: h }).map((c) => [c.value, c.width, c.height]);
  it.each([
    [4000, 2000, [["full", 4000, 2000], ["2048", 2048, 1024]]],
    [3840, 2160, [["full", 3840, 2160], ["2048", 2048, 1152]]],
    [8000, 6000, [["full", 8000, 6000], ["4096", 4096, 3072], ["2048", 2048, 1536]]],
    [2400, 1600, [["full", 2400, 1600], ["2048", 2048, 1365]]],
    [2048, 1024, [["full", 2048, 1024]]],
    [600, 400, [["full", 600, 400]]],
    [9000, 1, [["full", 9000, 1], ["4096", 4096, 1], ["2048", 2048, 1]]],
  ])("a %i×%i result offers the reduced sizes below its long side", (w, h, expected) => {
    expect(sizes(w, h)).toEqual(expected);
  });
});

describe("useUpscaleProgress", () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = installFakeTransport();
  });
  const emit = (completed: number, total: number) => act(() => fake.emitEvent("upscale-progress", { completed, total }));

  it("answers only while running, and a new run starts without the last run's count", async () => {
    const { result, rerender } = renderHook(({ running }) => useUpscaleProgress(running), { initialProps: { running: false } });
    await waitFor(() => expect(fake.callsTo("plugin:event|listen")).toHaveLength(1));
    emit(1, 4);
    expect(result.current).toBeNull();

    rerender({ running: true });
    expect(result.current).toBeNull();
    emit(2, 4);
    expect(result.current).toEqual({ completed: 2, total: 4 });

    rerender({ running: false });
    expect(result.current).toBeNull();
    rerender({ running: true });
    expect(result.current).toBeNull();
    emit(1, 9);
    expect(result.current).toEqual({ completed: 1, total: 9 });
  });

  it("stops listening when the view closes", async () => {
    const { unmount } = renderHook(() => useUpscaleProgress(true));
    await waitFor(() => expect(fake.callsTo("plugin:event|listen")).toHaveLength(1));
    unmount();
    expect(fake.callsTo("plugin:event|unlisten")).toHaveLength(1);
  });
});

describe("UpscaleModelGate", () => {
  const RESTORE = { filename: "upscaler-restore.bin", label: "Restore", sizeLabel: "82.3 MB" };
  const STANDARD = { filename: "upscaler-standard.bin", label: "Standard", sizeLabel: "16.5 MB" };
  const SHARPEN = { filename: "upscaler-sharpen.bin", label: "Sharpen", sizeLabel: "82.3 MB" };
  let fake: FakeTransport;
  let present: Set<string>;
  beforeEach(() => {
    present = new Set([STANDARD.filename]);
    fake = installFakeTransport({
      check_model_exists: (args) => present.has((args as { filename: string }).filename),
      // Never settles: the download runs until the test pauses it.
      download_model_file: () => new Promise(() => undefined),
      pause_model_download: () => null,
      discard_model_download: () => null,
    });
  });
  const gate = (models: (typeof RESTORE)[]) => (
    <WithEnglish>
      <UpscaleModelGate models={models}>
        <p>the tool</p>
      </UpscaleModelGate>
    </WithEnglish>
  );
  const paused = () => fake.callsTo("pause_model_download").map((c) => (c.args as { filename: string }).filename);
  const blocks = () => [...document.querySelectorAll('[data-slot="model-file-controls"] h3')].map((h) => h.textContent);

  it("opens with an empty list or every file ready, and shows only the missing files' blocks", async () => {
    const view = render(gate([]));
    expect(screen.getByText("the tool")).toBeTruthy();
    view.rerender(gate([STANDARD]));
    await screen.findByText("the tool");
    view.rerender(gate([STANDARD, RESTORE, SHARPEN]));
    await waitFor(() => expect(blocks()).toEqual(["Restore", "Sharpen"]));
    expect(screen.queryByText("the tool")).toBeNull();
    expect(screen.getAllByText("Not downloaded yet — 82.3 MB")).toHaveLength(2);
  });

  it("pauses the download of a file that left the list, and every download when it closes", async () => {
    const view = render(gate([RESTORE, SHARPEN]));
    await waitFor(() => expect(blocks()).toEqual(["Restore", "Sharpen"]));
    const [restoreDownload, sharpenDownload] = screen.getAllByRole("button", { name: "Download" });
    fireEvent.click(restoreDownload!);
    fireEvent.click(sharpenDownload!);
    await waitFor(() => expect(fake.callsTo("download_model_file")).toHaveLength(2));
    expect(paused()).toEqual([]);

    view.rerender(gate([SHARPEN]));
    await waitFor(() => expect(paused()).toEqual([RESTORE.filename]));

    // Both downloads still run (neither has answered), so closing pauses both.
    view.unmount();
    expect(paused()).toEqual([RESTORE.filename, RESTORE.filename, SHARPEN.filename]);
  });
  it("names each file this build cannot download and opens once they are there, checked again on focus", async () => {
    fake.setHandler("check_model_download_source", () => false);
    fake.setHandler("get_models_directory", () => "/data/models");
    render(gate([STANDARD, RESTORE, SHARPEN]));
    const line = (file: string) => englishI18n.t("common.noDownloadSource", { file, folder: "/data/models" });
    expect(await screen.findByText(line(RESTORE.filename))).toBeTruthy();
    expect(screen.getByText(line(SHARPEN.filename))).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Download" })).toBeNull();
    present.add(RESTORE.filename);
    fireEvent.click(screen.getAllByRole("button", { name: englishI18n.t("personalPresetLoader.retry") })[0]!);
    await waitFor(() => expect(blocks()).toEqual(["Sharpen"]));
    present.add(SHARPEN.filename);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(await screen.findByText("the tool")).toBeTruthy();
  });
});
