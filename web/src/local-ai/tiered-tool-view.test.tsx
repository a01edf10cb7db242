import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAccountRequiredStore } from "@/notifications";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { type Deferred, deferred } from "@/test/deferred";
import { WithEnglish } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";
import { BackgroundRemoverView } from "./background-remover-view";
import { type CloudModel, type CloudSeam, CloudSeamContext, NO_CLOUD } from "./cloud-seam";
import { DepthMapGeneratorView } from "./depth-map-generator-view";
import { useToolFilesStore } from "./tool-files-store";

const source = new File(["s"], "photo.png", { type: "image/png" });
let fake: FakeTransport;
let answers: Deferred<string>[];
let present: Set<string>;

function setup(handlers: Record<string, FakeHandler> = {}) {
  answers = [];
  const task = () => {
    const d = deferred<string>();
    answers.push(d);
    return d.promise;
  };
  fake = installFakeTransport({
    cpu_status: () => ({ supported: true, unsupportedReason: null }),
    log_client_error: () => null,
    check_model_exists: (args) => present.has((args as { filename: string }).filename),
    estimate_depth: task,
    remove_background: task,
    ...handlers,
  });
}

beforeEach(() => {
  stubObjectUrls();
  present = new Set(["depth-estimator-fast.bin", "depth-estimator-quality.bin", "background-remover-fast.bin"]);
  setup();
  useSettingsStore.setState({ toolCloudModels: {}, depthEstimatorDefaultTier: "fast", backgroundRemoverDefaultTier: "fast", useGpu: null });
  useAccountRequiredStore.setState({ accountRequired: false });
  useToolFilesStore.getState().resetAll();
});

function show(View: () => React.JSX.Element, seam: CloudSeam = NO_CLOUD) {
  return render(
    <WithEnglish>
      <TooltipProvider>
        <CloudSeamContext.Provider value={seam}>
          <View />
        </CloudSeamContext.Provider>
      </TooltipProvider>
    </WithEnglish>,
  );
}

const tierRow = (label: string) => screen.getAllByRole("row").find((row) => row.querySelector("td:nth-child(2)")?.textContent === label)!;

describe("the depth map and background remover views", () => {
  it("sends inputSize 854 with the fast tier and no inputSize key with the quality tier", async () => {
    useToolFilesStore.getState().setSourceFile("depth-map-generator", source);
    show(DepthMapGeneratorView);
    fireEvent.click(await screen.findByRole("button", { name: "Generate depth map" }));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(fake.callsTo("estimate_depth")[0]!.args).toEqual({ imageBase64: "cw==", tier: "fast", inputSize: 854, useGpu: null });
    await act(async () => answers[0]!.resolve("iVBORw0K"));
    expect(screen.getByAltText("After — Depth Map")).toBeTruthy();

    // The tier change keeps the result and opens the gate for the other file.
    fireEvent.click(tierRow("Quality"));
    expect(useSettingsStore.getState().depthEstimatorDefaultTier).toBe("quality");
    await waitFor(() => expect(fake.callsTo("check_model_exists").at(-1)?.args).toEqual({ filename: "depth-estimator-quality.bin" }));
    expect(useToolFilesStore.getState().files["depth-map-generator"].resultFile?.name).toMatch(/^depth-\d+\.png$/);
    fireEvent.click(await screen.findByRole("button", { name: "Generate depth map" }));
    await waitFor(() => expect(answers).toHaveLength(2));
    const args = fake.callsTo("estimate_depth")[1]!.args as Record<string, unknown>;
    expect(args).toEqual({ imageBase64: "cw==", tier: "quality", useGpu: null });
    expect("inputSize" in args).toBe(false);
  });

  it("clears the result at a run's start and shows the fallback and log context of a failure", async () => {
    useToolFilesStore.getState().setSourceFile("background-remover", source);
    useToolFilesStore.getState().setResultFile("background-remover", new File(["r"], "cutout-1.png", { type: "image/png" }));
    show(BackgroundRemoverView);
    fireEvent.click(await screen.findByRole("button", { name: "Remove background" }));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(useToolFilesStore.getState().files["background-remover"].resultFile).toBeNull();
    expect(screen.getByRole("button", { name: "Removing…" })).toBeTruthy();
    await act(async () => answers[0]!.reject("processing_failed"));
    expect(screen.getByRole("alert").textContent).toBe("Background removal failed");
    expect(fake.callsTo("log_client_error")[0]!.args).toMatchObject({ context: "background removal failed (model=local)" });
    expect(useToolFilesStore.getState().files["background-remover"].sourceFile).toBe(source);
  });

  it("shows the tier's gate label and lets a missing model block only the local mode", async () => {
    const cloud: CloudModel = { id: "cut-1", displayName: "Cloud cutter", capabilities: { tool: "background-removal" } };
    useSettingsStore.setState({ backgroundRemoverDefaultTier: "quality" });
    const view = show(BackgroundRemoverView, { ...NO_CLOUD, usePricingModels: () => [cloud] });
    await screen.findByText("Background Remover — Quality");
    expect(screen.getByText("Not downloaded yet — 467 MB")).toBeTruthy();
    view.unmount();
    useSettingsStore.setState({ toolCloudModels: { "background-removal": "cut-1" } });
    show(BackgroundRemoverView, { ...NO_CLOUD, usePricingModels: () => [cloud] });
    await screen.findByText("Cloud cutter");
    expect(screen.queryByText("Background Remover — Quality")).toBeNull();
    expect(screen.getByText("Open an image", { selector: "span" })).toBeTruthy();
  });
});
