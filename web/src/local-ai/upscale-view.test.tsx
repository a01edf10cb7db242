import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAccountRequiredStore } from "@/notifications";
import type { UpscaleImageAnswer } from "@/platform/commands";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { type Deferred, deferred } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";
import { type CloudModel, type CloudSeam, CloudSeamContext, NO_CLOUD } from "./cloud-seam";
import { useToolFilesStore } from "./tool-files-store";
import { UpscaleView, upscale_gate_files } from "./upscale-view";

const t = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);
const CLOUD: CloudModel = { id: "up-cloud", displayName: "Cloud upscaler", capabilities: { tool: "upscale" } };
const withCloud: CloudSeam = { ...NO_CLOUD, usePricingModels: () => [CLOUD] };

const source = new File(["s"], "photo.png", { type: "image/png" });
let fake: FakeTransport;
let runs: Deferred<UpscaleImageAnswer>[];

// Every decoded image is 1000 × 500 here.
function stubBitmaps(width = 1000, height = 500) {
  vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width, height, close: () => undefined })));
}

function setup(handlers: Record<string, FakeHandler> = {}) {
  runs = [];
  fake = installFakeTransport({
    cpu_status: () => ({ supported: true, unsupportedReason: null }),
    log_client_error: () => null,
    check_model_exists: () => true,
    pause_model_download: () => null,
    estimate_upscale_output_size: (args) => {
      const { width, height } = args as { width: number; height: number };
      return { processedWidth: width / 2, processedHeight: height / 2, outputWidth: width * 2, outputHeight: height * 2, willBeCapped: true };
    },
    upscale_image: () => {
      const d = deferred<UpscaleImageAnswer>();
      runs.push(d);
      return d.promise;
    },
    ...handlers,
  });
}

beforeEach(() => {
  stubObjectUrls();
  stubBitmaps();
  setup();
  useSettingsStore.setState({ toolCloudModels: {}, upscaleModel: "standard", upscaleUseRestore: false, upscaleUseSharpen: false });
  useAccountRequiredStore.setState({ accountRequired: false });
  useToolFilesStore.getState().resetAll();
});
afterEach(() => vi.unstubAllGlobals());

function show(seam: CloudSeam = NO_CLOUD) {
  return render(
    <WithEnglish>
      <TooltipProvider>
        <CloudSeamContext.Provider value={seam}>
          <UpscaleView />
        </CloudSeamContext.Provider>
      </TooltipProvider>
    </WithEnglish>,
  );
}

const ANSWER: UpscaleImageAnswer = {
  imageBase64: "iVBORw0K",
  wasDownscaled: true,
  requestedWidth: 1000,
  requestedHeight: 500,
  processedWidth: 800,
  processedHeight: 400,
  outputWidth: 3200,
  outputHeight: 1600,
};

const slot = (name: string) => document.querySelector(`[data-slot="${name}"]`);

describe("UpscaleView", () => {
  it("shows the expected output from the source size and the memory notice of the estimate", async () => {
    useToolFilesStore.getState().setSourceFile("upscale", source);
    show();
    await screen.findByText("Expected output: 4000×2000");
    await screen.findByText(/may limit this run to about 2000×1000 \(input scaled down to 500×250 first\)/);
    fireEvent.click(screen.getByRole("button", { name: /No upscale — cleanup only/ }));
    await screen.findByText("Expected output: 1000×500");
    expect(fake.callsTo("estimate_upscale_output_size").at(-1)?.args).toEqual({ width: 1000, height: 500, model: null });
    // Cleanup only without a pass cannot run; with Restore it is "Clean up".
    expect((screen.getByRole("button", { name: "Clean up" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Restore" }));
    expect((screen.getByRole("button", { name: "Clean up" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("drops an estimate that failed, keeping the expected output without the notice", async () => {
    setup({ estimate_upscale_output_size: () => Promise.reject("processing_failed") });
    useToolFilesStore.getState().setSourceFile("upscale", source);
    show();
    await screen.findByText("Expected output: 4000×2000");
    expect(screen.queryByText(/may limit this run/)).toBeNull();
  });

  it("runs with the settings, counts tiles on the veil and offers the result's export sizes", async () => {
    useSettingsStore.setState({ upscaleUseSharpen: true, useGpu: false });
    useToolFilesStore.getState().setSourceFile("upscale", source);
    show();
    const run = await screen.findByRole("button", { name: "Upscale" });
    fireEvent.click(run);
    await waitFor(() => expect(runs).toHaveLength(1));
    expect(fake.callsTo("upscale_image")[0]!.args).toEqual({
      imageBase64: "cw==",
      model: "standard",
      useRestore: false,
      useSharpen: true,
      useGpu: false,
    });
    expect(slot("tool-veil")?.textContent).toContain(t("upscaleView.upscalingNotice"));
    expect(screen.getByRole("button", { name: "Upscaling…" })).toBeTruthy();
    expect(slot("upscale-progress")).toBeNull();
    act(() => fake.emitEvent("upscale-progress", { completed: 3, total: 8 }));
    expect(slot("upscale-progress")?.textContent).toBe("3 / 8");

    await act(async () => runs[0]!.resolve(ANSWER));
    expect(slot("tool-veil")).toBeNull();
    expect(screen.getByAltText("After — Upscaled")).toBeTruthy();
    expect(screen.getByText(/scaled from 1000×500 to 800×400 before upscaling/)).toBeTruthy();
    expect(screen.getByRole("combobox").textContent).toBe("Full size (3200×1600)");

    // A second run starts without the first run's count.
    fireEvent.click(screen.getByRole("button", { name: "Upscale" }));
    await waitFor(() => expect(runs).toHaveLength(2));
    expect(slot("upscale-progress")).toBeNull();
    await act(async () => runs[1]!.reject("runtime_load_timeout"));
    expect(screen.getByRole("alert").textContent).toBe("The AI engine is still starting up. Give it a moment and try again.");
    expect(fake.callsTo("log_client_error").at(-1)?.args).toMatchObject({ context: "cloud upscale failed (model=local)" });
  });

  it("lists the gate's files in order and drops the list, the cleanup panel and the estimate in the cloud", async () => {
    expect(upscale_gate_files(t, { model: "cleanupAlt", useRestore: true, useSharpen: true })).toEqual([
      { filename: "upscaler-cleanup-alt.bin", label: "Cleanup — Alt", sizeLabel: "32.0 MB" },
      { filename: "upscaler-restore.bin", label: "Restore", sizeLabel: "82.3 MB" },
      { filename: "upscaler-sharpen.bin", label: "Sharpen", sizeLabel: "82.3 MB" },
    ]);
    setup({ check_model_exists: () => false });
    useToolFilesStore.getState().setSourceFile("upscale", source);
    useSettingsStore.setState({ toolCloudModels: { upscale: CLOUD.id } });
    show(withCloud);
    await screen.findByText("Cloud upscaler");
    await waitFor(() => expect(fake.callsTo("estimate_upscale_output_size")).toHaveLength(1));
    expect(slot("model-gate")).toBeNull();
    expect(slot("upscale-cleanup")).toBeNull();
    expect(slot("upscale-expected-output")).toBeNull();
    expect(fake.callsTo("check_model_exists")).toEqual([]);
    expect(screen.getByAltText(t("common.beforeOriginal"))).toBeTruthy();
  });

  it("measures the cloud result, and a new engine mode drops it", async () => {
    const returned = new File(["r"], "cloud.png", { type: "image/png" });
    const runToolJob = vi.fn(async () => ({ file: returned, interactionId: null }));
    stubBitmaps(1000, 500);
    useToolFilesStore.getState().setSourceFile("upscale", source);
    useSettingsStore.setState({ toolCloudModels: { upscale: CLOUD.id } });
    show({ ...withCloud, runToolJob });
    fireEvent.click(await screen.findByRole("button", { name: "Upscale" }));
    await screen.findByAltText("After — Upscaled");
    expect(runToolJob).toHaveBeenCalledWith(expect.objectContaining({ model: CLOUD.id, source, limits: CLOUD.capabilities }));
    expect(screen.getByRole("combobox").textContent).toBe("Full size (1000×500)");
    expect(screen.queryByText(/before upscaling/)).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: t("toolEngine.local") }));
    await waitFor(() => expect(screen.queryByAltText("After — Upscaled")).toBeNull());
  });
});
