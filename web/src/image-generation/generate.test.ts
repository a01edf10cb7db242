import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GenerationError, UnreadableResultError, run_image_job, save_image_result, useActivityStore, usePendingJobsStore } from "@/generation";
import { i18n } from "@/i18n";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { type PricingModel, usePricingCatalogStore } from "@/pricing";
import { useSettingsStore } from "@/state/settings-store";
import { stubObjectUrls } from "@/test/object-urls";
import { useCameraAngleStore } from "./camera/camera-angle";
import { generate_image } from "./generate";
import { useImageGenerationStore } from "./image-generation-store";
import { useImageWorkspaceStore } from "./image-workspace-store";

vi.mock("@/generation", async (original) => ({
  ...(await original<typeof import("@/generation")>()),
  run_image_job: vi.fn(),
  save_image_result: vi.fn(),
}));

const runJob = vi.mocked(run_image_job);
const save = vi.mocked(save_image_result);
const initial = useImageGenerationStore.getState();

function catalogueModel(id: string, capabilities: Partial<NonNullable<PricingModel["capabilities"]>>): PricingModel {
  return {
    id,
    displayName: id,
    featured: false,
    isNew: false,
    modality: "image",
    operations: {},
    capabilities: { aspectRatios: [], supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false, ...capabilities },
  };
}

let validate: ReturnType<typeof vi.fn<() => null>>;

beforeEach(() => {
  stubObjectUrls();
  validate = vi.fn<() => null>(() => null);
  installFakeTransport({ validate_gallery_folder: validate, report_client_error: () => null, append_client_log: () => null });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  useImageGenerationStore.setState(initial, true);
  useImageWorkspaceStore.setState({ originalImage: null, resultImage: null, mode: "result" });
  usePendingJobsStore.setState({ jobs: [] });
  useActivityStore.setState({ entries: [] });
  useSettingsStore.setState({ galleryFolder: "/gallery" });
  usePricingCatalogStore.setState({ models: null });
  runJob.mockReset();
  save.mockReset();
  // A decoded 1920 × 1080 picture for every file.
  vi.stubGlobal("createImageBitmap", async () => ({ width: 1920, height: 1080, close: () => undefined }));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("generate_image", () => {
  it("sends the store's values, shows and saves the result, then forgets the job", async () => {
    usePricingCatalogStore.setState({
      models: [
        catalogueModel("plain/model", {
          aspectRatios: ["1:1", "4:3"],
          imageSizes: [],
          maxInputMegapixels: 2,
          parameters: [{ id: "style", options: [{ value: "a" }] }],
        }),
      ],
    });
    const store = useImageGenerationStore.getState();
    store.setSelectedModel("plain/model");
    store.setPrompt("  a red kite ");
    store.setParameter("modelParams", { style: "a", stale: "x" });
    const base = new File(["b"], "base.webp", { type: "image/webp" });
    useImageWorkspaceStore.setState({ originalImage: { file: base, previewUrl: "blob:base" } });
    store.setParameter("aspectRatio", "auto");

    let pendingDuringRun: unknown[] = [];
    runJob.mockImplementation(async (jobId) => {
      pendingDuringRun = usePendingJobsStore.getState().jobs;
      expect(useActivityStore.getState().entries.map((e) => e.id)).toEqual([jobId]);
      return { file: new File(["r"], "result.png", { type: "image/png" }), interactionId: "gen-7" };
    });
    save.mockResolvedValue("/gallery/result.png");

    await generate_image();

    const [jobId, values] = runJob.mock.calls[0];
    expect(pendingDuringRun).toEqual([expect.objectContaining({ jobId, modality: "image" })]);
    expect(values).toMatchObject({
      prompt: "  a red kite ",
      model: "plain/model",
      aspectRatio: "4:3",
      imageSize: "",
      thinkingLevel: "",
      maxInputMegapixels: 2,
      declaredParameterIds: ["style"],
      baseImage: base,
    });
    expect(save).toHaveBeenCalledWith("/gallery", expect.any(File), expect.objectContaining({ generationId: "gen-7", prompt: "  a red kite " }));
    expect(save.mock.calls[0][2]).toMatchObject({ parameters: { aspectRatio: "auto" } });
    expect(useImageWorkspaceStore.getState()).toMatchObject({ mode: "result", resultImage: { file: { name: "result.png" } } });
    expect(useImageGenerationStore.getState()).toMatchObject({ status: "idle", lastInteractionId: "gen-7" });
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries[0]).toMatchObject({ status: "completed", resultPath: "/gallery/result.png" });
  });

  it("stops before any job when the gallery folder cannot be written, and says to choose one", async () => {
    validate.mockImplementation(() => {
      throw new Error("not a folder");
    });
    await generate_image();
    expect(runJob).not.toHaveBeenCalled();
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries).toEqual([]);
    expect(useImageGenerationStore.getState()).toMatchObject({ status: "error", errorMessage: i18n.t("saveToGallery.setFolderFirst") });
  });

  it.each([
    {
      name: "a final error forgets the job and shows the backend text",
      error: new GenerationError("no credits", { status: 402, code: "insufficient_credits" }),
      status: "failed",
      pending: 0,
      message: () => i18n.t("backendErrors.insufficientCredits"),
      code: "insufficient_credits",
    },
    {
      name: "a retryable error keeps the job for recovery with the fallback text",
      error: new TypeError("network down"),
      status: "recovering",
      pending: 1,
      message: () => i18n.t("controlsPanel.generationFailed"),
      code: null,
    },
  ])("$name", async ({ error, status, pending, message, code }) => {
    useImageGenerationStore.getState().setPrompt("x");
    runJob.mockRejectedValue(error);
    await generate_image();
    expect(useActivityStore.getState().entries[0].status).toBe(status);
    expect(usePendingJobsStore.getState().jobs).toHaveLength(pending);
    expect(useImageGenerationStore.getState()).toMatchObject({ status: "error", errorMessage: message(), errorCode: code });
  });

  it.each([
    { name: "the gallery refuses the file: the result was kept for recovery", failure: new Error("disk full"), key: "saveToGallery.galleryUnavailable" },
    { name: "the result is a web page, not an image: the generation failed", failure: new UnreadableResultError(new Error("decode")), key: "controlsPanel.generationFailed" },
  ])("a failed save keeps the job; $name", async ({ failure, key }) => {
    useImageGenerationStore.getState().setPrompt("x");
    runJob.mockResolvedValue({ file: new File(["<html>"], "r.jpg", { type: "text/html" }), interactionId: "" });
    save.mockRejectedValue(failure);
    await generate_image();
    expect(usePendingJobsStore.getState().jobs).toHaveLength(1);
    expect(useActivityStore.getState().entries[0].status).toBe("recovering");
    expect(useImageGenerationStore.getState()).toMatchObject({ errorMessage: i18n.t(key), lastInteractionId: null });
  });

  it.each([
    { name: "in force on the stepped model: the snapped camera, last in the record", model: "qwen/qwen-image-edit-2511", base: true, total: 3, sent: { orbit: 0, elevation: 0, distance: 1, pan: 0, tilt: 0, roll: 0 } },
    { name: "in force on another model: clamped and rounded", model: "other/model", base: true, total: 3, sent: { orbit: 23, elevation: 0, distance: 1.8, pan: 0, tilt: 0, roll: 0 } },
    { name: "without a base image: no camera", model: "other/model", base: false, total: 3, sent: undefined },
    { name: "on a model that takes no references: no camera", model: "other/model", base: true, total: 0, sent: undefined },
  ])("camera $name", async ({ model, base, total, sent }) => {
    usePricingCatalogStore.setState({ models: [catalogueModel(model, { maxTotalReferences: total, maxObjectReferences: total })] });
    const store = useImageGenerationStore.getState();
    store.setSelectedModel(model);
    store.setPrompt("x");
    const camera = useCameraAngleStore.getState();
    camera.setEnabled(true);
    camera.update("orbit", model === "other/model" ? 22.5 : 22);
    camera.update("distance", model === "other/model" ? 5 : 1.3);
    if (base) useImageWorkspaceStore.setState({ originalImage: { file: new File(["b"], "b.webp"), previewUrl: "blob:b" } });
    runJob.mockResolvedValue({ file: new File(["r"], "r.png"), interactionId: "g" });
    save.mockResolvedValue("/gallery/r.png");
    await generate_image();
    expect(runJob.mock.calls[0][1].camera ?? undefined).toEqual(sent);
    const record = save.mock.calls[0][2] as Record<string, unknown>;
    expect(record.camera).toEqual(sent);
    if (sent) expect(Object.keys(record).at(-1)).toBe("camera");
    else expect("camera" in record).toBe(false);
    camera.reset();
  });
});
