// What the image generation view is working on: the model and its parameters (kept across
// restarts), the prompt, the reference images, render passes and masks, and the state of the
// running job. Every image added here is first re-encoded as a small WebP, so that the store
// never holds a camera-sized original.

import type { DownloadProgress, ImageGenerationParameters, Stage } from "@/generation";
import { usePricingCatalogStore } from "@/pricing";
import {
  type ActivePresetSelection,
  type PresetSelectionActions,
  active_preset_selections,
  set_preset_axis_option,
  toggle_preset,
  toggle_preset_modifier,
} from "@/presets";
import { createPersistedStore } from "@/state/persisted-store";
import { settingsFileStorage } from "@/state/store-files";
import { AUTO_ASPECT_RATIO } from "./aspect-ratio";
import { encode_webp_fitted } from "./image-fitting";
import { DEFAULT_IMAGE_MODEL_ID, STEPPED_CAMERA_MODEL_ID, image_model_info } from "./models";
import { MATERIAL_ID_PASS, REFERENCE_CATEGORIES, type ReferenceCategoryId } from "./reference-categories";

export const GENERATION_DEFAULTS_STORE = "korvane-generation-defaults";
export const STORE_IMAGE_LONG_EDGE = 1_024;
export const STORE_IMAGE_MAX_BYTES = 512_000;
export const MAX_MATERIAL_ID_MASKS = 10;

export interface StoredImage {
  id: string;
  file: File;
  previewUrl: string;
}

export interface MaterialIdMask extends StoredImage {
  instructionText: string;
}

export type GenerationStatus = "idle" | "generating" | "error";

export interface ImageParameters extends ImageGenerationParameters {
  modelParams: Record<string, string>;
}

export interface ImageGenerationData {
  selectedModelId: string;
  prompt: string;
  references: Record<ReferenceCategoryId, StoredImage[]>;
  categoryEnabled: Record<ReferenceCategoryId, boolean>;
  activeRenderPass: Record<ReferenceCategoryId, string | null>;
  renderPassImages: Record<string, StoredImage>;
  renderPassEnabled: Record<string, boolean>;
  parameters: ImageParameters;
  lastInteractionId: string | null;
  status: GenerationStatus;
  stage: Stage | null;
  resultDownloadProgress: DownloadProgress | null;
  generationStartedAt: number | null;
  errorMessage: string;
  errorCode: string | null;
  materialIdMasks: MaterialIdMask[];
  presetEnabled: Record<string, boolean>;
  presetAxisSelections: Record<string, Record<string, string[]>>;
}

export interface ImageGenerationActions extends PresetSelectionActions {
  setSelectedModel: (id: string) => void;
  setPrompt: (prompt: string) => void;
  setParameter: <K extends keyof ImageParameters>(key: K, value: ImageParameters[K]) => void;
  addReferenceImages: (categoryId: ReferenceCategoryId, files: readonly File[]) => Promise<void>;
  removeReferenceImage: (categoryId: ReferenceCategoryId, imageId: string) => void;
  setCategoryEnabled: (categoryId: ReferenceCategoryId, enabled: boolean) => void;
  setActiveRenderPass: (categoryId: ReferenceCategoryId, passId: string | null) => void;
  setRenderPassImage: (passId: string, file: File | null) => Promise<void>;
  setRenderPassEnabled: (passId: string, enabled: boolean) => void;
  addMaterialIdMask: (file: File, instruction: string) => Promise<void>;
  removeMaterialIdMask: (id: string) => void;
  updateMaterialIdMaskText: (id: string, text: string) => void;
  activePresetSelections: () => ActivePresetSelection[];
  setLastInteractionId: (id: string | null) => void;
  startGenerating: () => void;
  setGenerationStage: (stage: Stage) => void;
  setResultDownloadProgress: (progress: DownloadProgress | null) => void;
  finishGenerating: () => void;
  failGenerating: (message: string, code?: string | null) => void;
  resetSession: () => void;
}

export type ImageGenerationState = ImageGenerationData & ImageGenerationActions;

type Persisted = Pick<ImageGenerationData, "selectedModelId" | "parameters">;

const perCategory = <T>(value: () => T) =>
  Object.fromEntries(REFERENCE_CATEGORIES.map((category) => [category.id, value()])) as Record<ReferenceCategoryId, T>;

function defaultParameters(): ImageParameters {
  const model = image_model_info(null, DEFAULT_IMAGE_MODEL_ID);
  return {
    modelParams: {},
    aspectRatio: model.defaultAspectRatio,
    imageSize: model.defaultImageSize,
    thinkingLevel: model.defaultThinkingLevel,
  };
}

// The fields the session reset clears; model and parameters are not among them.
function sessionFields(): Omit<ImageGenerationData, "selectedModelId" | "parameters"> {
  return {
    prompt: "",
    references: perCategory(() => []),
    categoryEnabled: perCategory(() => false),
    activeRenderPass: perCategory(() => null),
    renderPassImages: {},
    renderPassEnabled: {},
    lastInteractionId: null,
    status: "idle",
    stage: null,
    resultDownloadProgress: null,
    generationStartedAt: null,
    errorMessage: "",
    errorCode: null,
    materialIdMasks: [],
    presetEnabled: {},
    presetAxisSelections: {},
  };
}

const revoke = (image: { previewUrl: string } | undefined) => {
  if (image) URL.revokeObjectURL(image.previewUrl);
};

// The file fitted for the store, or null (with the console line) when it cannot be.
async function storedImage(file: File, failure: string): Promise<StoredImage | null> {
  try {
    const fitted = await encode_webp_fitted(file, STORE_IMAGE_LONG_EDGE, STORE_IMAGE_MAX_BYTES);
    return { id: crypto.randomUUID(), file: fitted, previewUrl: URL.createObjectURL(fitted) };
  } catch (error) {
    console.error(failure, error);
    return null;
  }
}

// Resets the camera-angle controls; the camera feature links itself here.
let resetCameraControls: () => void = () => undefined;
export function link_camera_controls_reset(reset: () => void): void {
  resetCameraControls = reset;
}

export function merge_generation_defaults(persisted: unknown, current: ImageGenerationState): ImageGenerationState {
  if (typeof persisted !== "object" || persisted === null) return current;
  const stored = persisted as Partial<Persisted>;
  const parameters =
    typeof stored.parameters === "object" && stored.parameters !== null
      ? { ...current.parameters, ...stored.parameters }
      : current.parameters;
  return {
    ...current,
    ...(typeof stored.selectedModelId === "string" ? { selectedModelId: stored.selectedModelId } : {}),
    parameters,
  };
}

export const useImageGenerationStore = createPersistedStore<ImageGenerationState, Persisted>(
  (set, get) => ({
    selectedModelId: DEFAULT_IMAGE_MODEL_ID,
    parameters: defaultParameters(),
    ...sessionFields(),

    setSelectedModel: (id) => {
      const { selectedModelId, parameters } = get();
      if ((selectedModelId === STEPPED_CAMERA_MODEL_ID) !== (id === STEPPED_CAMERA_MODEL_ID)) resetCameraControls();
      const models = usePricingCatalogStore.getState().models;
      const previous = image_model_info(models, selectedModelId);
      const next = image_model_info(models, id);
      const aspectRatio =
        parameters.aspectRatio === AUTO_ASPECT_RATIO || next.aspectRatios.includes(parameters.aspectRatio)
          ? parameters.aspectRatio
          : next.defaultAspectRatio;
      const imageSize = next.imageSizes.includes(parameters.imageSize) ? parameters.imageSize : next.defaultImageSize;
      const thinkingLevel =
        previous.supportsThinkingLevel && next.supportsThinkingLevel ? parameters.thinkingLevel : next.defaultThinkingLevel;
      set({ selectedModelId: id, parameters: { ...parameters, aspectRatio, imageSize, thinkingLevel } });
    },
    setPrompt: (prompt) => set({ prompt }),
    setParameter: (key, value) => set((s) => ({ parameters: { ...s.parameters, [key]: value } })),

    addReferenceImages: async (categoryId, files) => {
      const images = await Promise.all(files.map((file) => storedImage(file, "Failed to resize reference image")));
      const added = images.filter((image): image is StoredImage => image !== null);
      if (added.length === 0) return;
      set((s) => ({ references: { ...s.references, [categoryId]: [...s.references[categoryId], ...added] } }));
    },
    removeReferenceImage: (categoryId, imageId) =>
      set((s) => {
        const list = s.references[categoryId];
        revoke(list.find((image) => image.id === imageId));
        return { references: { ...s.references, [categoryId]: list.filter((image) => image.id !== imageId) } };
      }),
    setCategoryEnabled: (categoryId, enabled) => set((s) => ({ categoryEnabled: { ...s.categoryEnabled, [categoryId]: enabled } })),
    setActiveRenderPass: (categoryId, passId) => set((s) => ({ activeRenderPass: { ...s.activeRenderPass, [categoryId]: passId } })),
    setRenderPassImage: async (passId, file) => {
      const image = file === null ? null : await storedImage(file, "Failed to resize render pass image");
      if (file !== null && image === null) return;
      set((s) => {
        revoke(s.renderPassImages[passId]);
        const { [passId]: _replaced, ...others } = s.renderPassImages;
        const renderPassImages = image ? { ...others, [passId]: image } : others;
        if (passId !== MATERIAL_ID_PASS) return { renderPassImages };
        for (const mask of s.materialIdMasks) revoke(mask);
        return { renderPassImages, materialIdMasks: [] };
      });
    },
    setRenderPassEnabled: (passId, enabled) => set((s) => ({ renderPassEnabled: { ...s.renderPassEnabled, [passId]: enabled } })),
    addMaterialIdMask: async (file, instruction) => {
      const image = await storedImage(file, "Failed to resize mask");
      if (!image) return;
      if (get().materialIdMasks.length >= MAX_MATERIAL_ID_MASKS) {
        revoke(image);
        return;
      }
      set((s) => ({ materialIdMasks: [...s.materialIdMasks, { ...image, instructionText: instruction }] }));
    },
    removeMaterialIdMask: (id) =>
      set((s) => {
        revoke(s.materialIdMasks.find((mask) => mask.id === id));
        return { materialIdMasks: s.materialIdMasks.filter((mask) => mask.id !== id) };
      }),
    updateMaterialIdMaskText: (id, text) =>
      set((s) => ({ materialIdMasks: s.materialIdMasks.map((mask) => (mask.id === id ? { ...mask, instructionText: text } : mask)) })),
    activePresetSelections: () => active_preset_selections(get()),
    togglePreset: (id, on) => set((s) => toggle_preset(s, id, on, usePricingCatalogStore.getState().presetCatalog)),
    setPresetAxisOption: (presetId, axisId, optionId) => set((s) => set_preset_axis_option(s, presetId, axisId, optionId)),
    togglePresetModifier: (presetId, axisId, optionId, on) =>
      set((s) => toggle_preset_modifier(s, presetId, axisId, optionId, on)),

    setLastInteractionId: (lastInteractionId) => set({ lastInteractionId }),
    startGenerating: () =>
      set({
        status: "generating",
        stage: "preparing",
        generationStartedAt: Date.now(),
        resultDownloadProgress: null,
        errorMessage: "",
        errorCode: null,
      }),
    setGenerationStage: (stage) => {
      if (get().status === "generating") set({ stage });
    },
    setResultDownloadProgress: (resultDownloadProgress) => {
      if (get().status === "generating") set({ resultDownloadProgress });
    },
    finishGenerating: () => set({ status: "idle", stage: null, resultDownloadProgress: null, generationStartedAt: null }),
    failGenerating: (message, code) =>
      set({ status: "error", stage: null, resultDownloadProgress: null, generationStartedAt: null, errorMessage: message, errorCode: code ?? null }),
    resetSession: () => {
      const s = get();
      for (const list of Object.values(s.references)) for (const image of list) revoke(image);
      for (const image of Object.values(s.renderPassImages)) revoke(image);
      for (const mask of s.materialIdMasks) revoke(mask);
      set(sessionFields());
    },
  }),
  {
    name: GENERATION_DEFAULTS_STORE,
    storage: settingsFileStorage,
    version: 0,
    partialize: ({ selectedModelId, parameters }) => ({ selectedModelId, parameters }),
    merge: merge_generation_defaults,
  },
);
