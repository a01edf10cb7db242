import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePricingCatalogStore, type PricingModel } from "@/pricing";
import { deferred } from "@/test/deferred";
import { stubObjectUrls } from "@/test/object-urls";
import { encode_webp_fitted } from "./image-fitting";
import { link_camera_controls_reset, merge_generation_defaults, useImageGenerationStore } from "./image-generation-store";
import { useImageWorkspaceStore } from "./image-workspace-store";
import { image_model_info } from "./models";
import {
  can_add_reference,
  collect_active_render_passes,
  collect_references_by_api_type,
  count_by_api_type,
  remaining_mask_capacity,
  total_reference_count,
} from "./reference-counts";

vi.mock("./image-fitting", async (original) => ({
  ...(await original<typeof import("./image-fitting")>()),
  encode_webp_fitted: vi.fn(),
}));

const fitted = vi.mocked(encode_webp_fitted);
const png = (name: string) => new File([name], name, { type: "image/png" });
const webpOf = (file: Blob & { name?: string }) => new File(["w"], `${file.name}.webp`, { type: "image/webp" });

let urls: ReturnType<typeof stubObjectUrls>;
const initial = useImageGenerationStore.getState();

beforeEach(() => {
  urls = stubObjectUrls();
  fitted.mockReset();
  fitted.mockImplementation(async (file) => webpOf(file));
  useImageGenerationStore.setState(initial, true);
  useImageWorkspaceStore.getState().resetSession();
  usePricingCatalogStore.setState({ models: null });
});

afterEach(() => vi.restoreAllMocks());

describe("setSelectedModel", () => {
  const cameraReset = vi.fn();
  link_camera_controls_reset(cameraReset);

  it.each([
    {
      name: "4K on the standard model becomes 1K on the lite one",
      from: "gemini-3.1-flash-image",
      to: "gemini-3.1-flash-lite-image",
      before: { aspectRatio: "16:9", imageSize: "4K", thinkingLevel: "high" },
      after: { aspectRatio: "16:9", imageSize: "1K", thinkingLevel: "low" },
    },
    {
      name: "auto survives, a ratio the new model lacks falls to its default",
      from: "gemini-3.1-flash-image",
      to: "gemini-3-pro-image",
      before: { aspectRatio: "auto", imageSize: "2K", thinkingLevel: "high" },
      after: { aspectRatio: "auto", imageSize: "2K", thinkingLevel: "high" },
    },
    {
      name: "a ratio outside the new list takes the default",
      from: "gemini-3.1-flash-image",
      to: "gemini-3-pro-image",
      before: { aspectRatio: "8:1", imageSize: "4K", thinkingLevel: "low" },
      after: { aspectRatio: "1:1", imageSize: "4K", thinkingLevel: "high" },
    },
    {
      name: "the thinking level stays only when both sides support one",
      from: "thinker",
      to: "gemini-3.1-flash-image",
      before: { aspectRatio: "1:1", imageSize: "2K", thinkingLevel: "high" },
      after: { aspectRatio: "1:1", imageSize: "2K", thinkingLevel: "high" },
    },
  ])("$name", ({ from, to, before, after }) => {
    const thinker: PricingModel = {
      id: "thinker",
      displayName: "Thinker",
      featured: false,
      isNew: false,
      modality: "image",
      operations: {},
      capabilities: { aspectRatios: ["1:1"], imageSizes: ["2K"], supportsThinkingLevel: true, supportsSearchGrounding: false, supportsMultiTurn: false },
    };
    const standard = { ...thinker, id: "gemini-3.1-flash-image", capabilities: { ...thinker.capabilities!, aspectRatios: [], imageSizes: [] } };
    const lite = { ...thinker, id: "gemini-3.1-flash-lite-image", capabilities: { ...thinker.capabilities!, aspectRatios: [], imageSizes: [], supportsThinkingLevel: false } };
    const pro = { ...lite, id: "gemini-3-pro-image" };
    usePricingCatalogStore.setState({ models: [thinker, standard, lite, pro] });
    useImageGenerationStore.setState({ selectedModelId: from, parameters: { modelParams: { a: "1" }, ...before } });
    useImageGenerationStore.getState().setSelectedModel(to);
    const state = useImageGenerationStore.getState();
    expect(state.selectedModelId).toBe(to);
    expect(state.parameters).toEqual({ modelParams: { a: "1" }, ...after });
  });

  it("resets the camera controls only when exactly one side is the stepped-camera model", () => {
    const store = useImageGenerationStore.getState();
    cameraReset.mockClear();
    store.setSelectedModel("gemini-3-pro-image");
    expect(cameraReset).not.toHaveBeenCalled();
    store.setSelectedModel("qwen/qwen-image-edit-2511");
    store.setSelectedModel("qwen/qwen-image-edit-2511");
    store.setSelectedModel("gemini-3-pro-image");
    expect(cameraReset).toHaveBeenCalledTimes(2);
  });
});

it("merges stored defaults over the initial ones, parameters key by key", () => {
  const merged = merge_generation_defaults(
    { selectedModelId: "gemini-3-pro-image", parameters: { imageSize: "4K" }, prompt: "not persisted" },
    initial,
  );
  expect(merged.selectedModelId).toBe("gemini-3-pro-image");
  expect(merged.parameters).toEqual({ modelParams: {}, aspectRatio: "1:1", imageSize: "4K", thinkingLevel: "low" });
  expect(merged.prompt).toBe("");
  expect(useImageGenerationStore.persist.getOptions().partialize?.(initial)).toEqual({
    selectedModelId: "gemini-3.1-flash-image",
    parameters: initial.parameters,
  });
});

describe("image operations", () => {
  it("stores the fitted WebP of each reference and skips one that cannot be fitted", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fitted.mockImplementation(async (file) => {
      if (file.name === "bad.png") throw new Error("not an image");
      return webpOf(file);
    });
    await useImageGenerationStore.getState().addReferenceImages("style", [png("a.png"), png("bad.png")]);
    const style = useImageGenerationStore.getState().references.style;
    expect(style.map((image) => image.file.name)).toEqual(["a.png.webp"]);
    expect(fitted).toHaveBeenCalledWith(expect.any(File), 1024, 512_000);
    expect(errors).toHaveBeenCalledWith("Failed to resize reference image", expect.any(Error));
  });

  it.each([
    ["render pass", () => useImageGenerationStore.getState().setRenderPassImage("z-depth", png("p.png")), "Failed to resize render pass image"],
    ["mask", () => useImageGenerationStore.getState().addMaterialIdMask(png("m.png"), "x"), "Failed to resize mask"],
  ])("adds no %s that cannot be fitted", async (_what, add, line) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fitted.mockRejectedValue(new Error("WebP encode failed"));
    await add();
    const state = useImageGenerationStore.getState();
    expect(state.renderPassImages).toEqual({});
    expect(state.materialIdMasks).toEqual([]);
    expect(errors).toHaveBeenCalledWith(line, expect.any(Error));
  });

  it("revokes preview URLs on remove and replace, and the material-id pass takes every mask with it", async () => {
    const store = useImageGenerationStore.getState();
    await store.addReferenceImages("structure", [png("r.png")]);
    const [reference] = useImageGenerationStore.getState().references.structure;
    store.removeReferenceImage("structure", reference.id);
    expect(urls.revoked).toEqual([reference.previewUrl]);

    await store.setRenderPassImage("material-id", png("ids.png"));
    await store.addMaterialIdMask(png("m1.png"), "roof");
    await store.addMaterialIdMask(png("m2.png"), "door");
    const firstPass = useImageGenerationStore.getState().renderPassImages["material-id"];
    await store.setRenderPassImage("material-id", png("ids2.png"));
    expect(useImageGenerationStore.getState().materialIdMasks).toEqual([]);
    expect(urls.revoked).toContain(firstPass.previewUrl);

    await store.addMaterialIdMask(png("m3.png"), "sky");
    await store.setRenderPassImage("z-depth", png("depth.png"));
    await store.setRenderPassImage("z-depth", null);
    expect(useImageGenerationStore.getState().renderPassImages["z-depth"]).toBeUndefined();
    expect(useImageGenerationStore.getState().materialIdMasks).toHaveLength(1);
    store.resetSession();
    expect(urls.live()).toEqual([]);
  });

  it("holds at most ten masks", async () => {
    for (let i = 0; i < 11; i++) await useImageGenerationStore.getState().addMaterialIdMask(png(`m${i}.png`), "x");
    expect(useImageGenerationStore.getState().materialIdMasks).toHaveLength(10);
    expect(urls.live()).toHaveLength(10);
  });
});

describe("status and session", () => {
  it("ignores stage and progress unless generating, and resetSession keeps model and parameters", () => {
    const store = useImageGenerationStore.getState();
    store.setGenerationStage("downloading");
    store.setResultDownloadProgress({ transferredBytes: 1, totalBytes: 2 });
    expect(useImageGenerationStore.getState()).toMatchObject({ stage: null, resultDownloadProgress: null });

    store.failGenerating("old", "x");
    store.startGenerating();
    store.setGenerationStage("downloading");
    expect(useImageGenerationStore.getState()).toMatchObject({ status: "generating", stage: "downloading", errorMessage: "", errorCode: null });
    store.failGenerating("Out of credits", "insufficient_credits");
    expect(useImageGenerationStore.getState()).toMatchObject({ status: "error", errorCode: "insufficient_credits" });

    store.setSelectedModel("gemini-3-pro-image");
    store.setPrompt("a cat");
    store.setCategoryEnabled("style", true);
    store.setLastInteractionId("i-1");
    store.resetSession();
    expect(useImageGenerationStore.getState()).toMatchObject({
      selectedModelId: "gemini-3-pro-image",
      prompt: "",
      status: "idle",
      lastInteractionId: null,
      categoryEnabled: expect.objectContaining({ style: false }),
    });
  });
});

describe("counting", () => {
  const state = () => useImageGenerationStore.getState();
  const model = (total: number, object = total) => ({ ...image_model_info(null, "gemini-3-pro-image"), maxTotalReferences: total, maxObjectReferences: object });

  it("9 references and a base image at a maximum of 10 leave no room for more", async () => {
    state().setCategoryEnabled("structure", true);
    state().setCategoryEnabled("lighting", true);
    await state().addReferenceImages("structure", Array.from({ length: 5 }, (_, i) => png(`s${i}.png`)));
    await state().addReferenceImages("lighting", Array.from({ length: 4 }, (_, i) => png(`l${i}.png`)));
    expect(total_reference_count(state(), true)).toBe(10);
    expect(can_add_reference(state(), true, model(10), "structure")).toBe(false);
    expect(remaining_mask_capacity(state(), true, model(10))).toBe(0);
    expect(can_add_reference(state(), false, model(10), "structure")).toBe(true);
    expect(remaining_mask_capacity(state(), false, model(10))).toBe(1);
  });

  it("skips disabled categories and the material-id pass, counts a usable pass once", async () => {
    await state().addReferenceImages("style", [png("style.png")]);
    await state().addReferenceImages("characters", [png("c.png")]);
    state().setCategoryEnabled("characters", true);
    await state().setRenderPassImage("material-id", png("ids.png"));
    state().setRenderPassEnabled("material-id", true);
    state().setActiveRenderPass("elements", "material-id");
    state().setCategoryEnabled("elements", true);
    await state().addMaterialIdMask(png("mask.png"), "roof");
    await state().setRenderPassImage("normal-map", png("n.png"));
    state().setActiveRenderPass("lighting", "normal-map");
    state().setCategoryEnabled("lighting", true);
    expect(count_by_api_type(state(), true, "object")).toBe(2);
    state().setRenderPassEnabled("normal-map", true);
    expect(count_by_api_type(state(), true, "object")).toBe(3);
    expect(count_by_api_type(state(), true, "style")).toBe(0);
    expect(count_by_api_type(state(), true, "character")).toBe(1);
    expect(total_reference_count(state(), false)).toBe(3);
    expect(collect_active_render_passes(state()).map((pass) => pass.passId)).toEqual(["normal-map"]);
    expect(can_add_reference(state(), true, model(14, 6), "style")).toBe(false);
  });

  it("collects the enabled categories' images in category order with their roles", async () => {
    for (const id of ["locations", "structure", "characters", "style"] as const) {
      state().setCategoryEnabled(id, true);
      await state().addReferenceImages(id, [png(`${id}.png`)]);
    }
    await state().addReferenceImages("materials", [png("off.png")]);
    const collected = collect_references_by_api_type(state());
    expect(collected.object.map((f) => f.name)).toEqual(["structure.png.webp", "locations.png.webp"]);
    expect(collected.objectRoles).toEqual(["structure", "locations"]);
    expect(collected.character.map((f) => f.name)).toEqual(["characters.png.webp"]);
    expect(collected.style.map((f) => f.name)).toEqual(["style.png.webp"]);
  });
});

describe("image_workspace_store", () => {
  it("stores the fitted base image, sets Auto and calls back; a failure changes nothing", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useImageGenerationStore.getState().setParameter("aspectRatio", "4:3");
    const done = vi.fn();
    await useImageWorkspaceStore.getState().setOriginalImage(png("base.png"), done);
    expect(fitted).toHaveBeenCalledWith(expect.any(File), 2048, 512_000);
    expect(useImageWorkspaceStore.getState()).toMatchObject({ mode: "original", originalImage: { file: { name: "base.png.webp" } } });
    expect(useImageGenerationStore.getState().parameters.aspectRatio).toBe("auto");
    expect(done).toHaveBeenCalledOnce();

    const before = useImageWorkspaceStore.getState().originalImage;
    useImageWorkspaceStore.getState().setMode("result");
    fitted.mockRejectedValueOnce(new Error("bad"));
    await useImageWorkspaceStore.getState().setOriginalImage(png("bad.png"));
    expect(useImageWorkspaceStore.getState()).toMatchObject({ originalImage: before, mode: "result" });
    expect(errors).toHaveBeenCalledWith("Failed to resize base image", expect.any(Error));

    await useImageWorkspaceStore.getState().setOriginalImage(null);
    expect(useImageWorkspaceStore.getState()).toMatchObject({ originalImage: null, mode: "original" });
    expect(urls.revoked).toContain(before!.previewUrl);
  });

  it("drops a base image overtaken by a later call or by the session reset", async () => {
    const slow = deferred<File>();
    fitted.mockImplementationOnce(() => slow.promise);
    const first = useImageWorkspaceStore.getState().setOriginalImage(png("first.png"));
    await useImageWorkspaceStore.getState().setOriginalImage(png("second.png"));
    slow.resolve(webpOf(png("first.png")));
    await first;
    expect(useImageWorkspaceStore.getState().originalImage?.file.name).toBe("second.png.webp");

    const late = deferred<File>();
    fitted.mockImplementationOnce(() => late.promise);
    const pending = useImageWorkspaceStore.getState().setOriginalImage(png("late.png"));
    useImageWorkspaceStore.getState().resetSession();
    late.resolve(webpOf(png("late.png")));
    await pending;
    expect(useImageWorkspaceStore.getState()).toMatchObject({ originalImage: null, resultImage: null, mode: "result" });
  });
});
