// The image models the view offers and what each accepts: the catalogue's entry completed by
// the built-in table, which also stands in before the catalogue has loaded.

import { type ModelParameter, type PricingModel, models_for_modality } from "@/pricing";

export interface ImageModelInfo {
  id: string;
  label: string;
  shortLabel: string;
  maxObjectReferences: number;
  maxCharacterReferences: number;
  maxStyleReferences: number;
  maxTotalReferences: number;
  imageSizes: readonly string[];
  defaultImageSize: string;
  aspectRatios: readonly string[];
  defaultAspectRatio: string;
  supportsThinkingLevel: boolean;
  defaultThinkingLevel: "low" | "high";
  supportsSearchGrounding: boolean;
  supportsMultiTurn: boolean;
  maxInputMegapixels?: number;
  maxPromptChars?: number;
  parameters: readonly ModelParameter[];
}

export const STANDARD_ASPECT_RATIOS: readonly string[] = [
  "1:1",
  "2:3",
  "3:2",
  "3:4",
  "4:3",
  "4:5",
  "5:4",
  "9:16",
  "16:9",
  "21:9",
];

export const DEFAULT_IMAGE_MODEL_ID = "gemini-3.1-flash-image";
// The model whose camera controls are stepped; switching to or from it resets them.
export const STEPPED_CAMERA_MODEL_ID = "qwen/qwen-image-edit-2511";
export const REGIONAL_EDIT_MODEL_ID = "krea/krea-3";

export const BUILT_IN_IMAGE_MODELS: readonly ImageModelInfo[] = [
  {
    id: "gemini-3.1-flash-lite-image",
    label: "Nano Banana 2 Lite",
    shortLabel: "Lite",
    maxObjectReferences: 14,
    maxCharacterReferences: 0,
    maxStyleReferences: 0,
    maxTotalReferences: 14,
    imageSizes: ["1K"],
    defaultImageSize: "1K",
    aspectRatios: STANDARD_ASPECT_RATIOS,
    defaultAspectRatio: "1:1",
    supportsThinkingLevel: false,
    defaultThinkingLevel: "low",
    supportsSearchGrounding: false,
    supportsMultiTurn: false,
    parameters: [],
  },
  {
    id: "gemini-3.1-flash-image",
    label: "Nano Banana 2",
    shortLabel: "Standard",
    maxObjectReferences: 10,
    maxCharacterReferences: 4,
    maxStyleReferences: 0,
    maxTotalReferences: 14,
    imageSizes: ["1K", "2K", "4K"],
    defaultImageSize: "2K",
    aspectRatios: ["1:1", "1:4", "1:8", "2:3", "3:2", "3:4", "4:1", "4:3", "4:5", "5:4", "8:1", "9:16", "16:9", "21:9"],
    defaultAspectRatio: "1:1",
    supportsThinkingLevel: true,
    defaultThinkingLevel: "low",
    supportsSearchGrounding: true,
    supportsMultiTurn: true,
    parameters: [],
  },
  {
    id: "gemini-3-pro-image",
    label: "Nano Banana Pro",
    shortLabel: "Pro",
    maxObjectReferences: 6,
    maxCharacterReferences: 5,
    maxStyleReferences: 3,
    maxTotalReferences: 14,
    imageSizes: ["1K", "2K", "4K"],
    defaultImageSize: "2K",
    aspectRatios: STANDARD_ASPECT_RATIOS,
    defaultAspectRatio: "1:1",
    supportsThinkingLevel: false,
    defaultThinkingLevel: "high",
    supportsSearchGrounding: true,
    supportsMultiTurn: true,
    parameters: [],
  },
];

type Models = readonly PricingModel[] | null | undefined;

function stub(id: string): ImageModelInfo {
  return {
    id,
    label: id,
    shortLabel: id,
    maxObjectReferences: 0,
    maxCharacterReferences: 0,
    maxStyleReferences: 0,
    maxTotalReferences: 0,
    imageSizes: [],
    defaultImageSize: "1K",
    aspectRatios: [],
    defaultAspectRatio: "1:1",
    supportsThinkingLevel: false,
    defaultThinkingLevel: "low",
    supportsSearchGrounding: false,
    supportsMultiTurn: false,
    parameters: [],
  };
}

const texts = (list: unknown): string[] =>
  Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : [];

const count = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

function preferredDefault(builtIn: string | undefined, list: readonly string[], fallback: string): string {
  if (builtIn !== undefined && list.includes(builtIn)) return builtIn;
  return list[0] ?? fallback;
}

export function image_model_info(models: Models, id: string): ImageModelInfo {
  const builtIn = BUILT_IN_IMAGE_MODELS.find((model) => model.id === id);
  const entry = (models ?? []).find((model) => model.id === id);
  const capabilities = entry?.capabilities;
  if (!entry || !capabilities) return builtIn ?? stub(id);

  const listed = (catalogue: string[], own: readonly string[] | undefined) =>
    catalogue.length > 0 ? catalogue : [...(own ?? [])];
  const aspectRatios = listed(texts(capabilities.aspectRatios), builtIn?.aspectRatios);
  const imageSizes = listed(texts(capabilities.imageSizes), builtIn?.imageSizes);
  const maximum = (catalogue: unknown, own: number | undefined) => count(catalogue) ?? own ?? 0;

  const info: ImageModelInfo = {
    id,
    label: builtIn?.label ?? entry.displayName,
    shortLabel: builtIn?.shortLabel ?? entry.displayName,
    maxObjectReferences: maximum(capabilities.maxObjectReferences, builtIn?.maxObjectReferences),
    maxCharacterReferences: maximum(capabilities.maxCharacterReferences, builtIn?.maxCharacterReferences),
    maxStyleReferences: maximum(capabilities.maxStyleReferences, builtIn?.maxStyleReferences),
    maxTotalReferences: maximum(capabilities.maxTotalReferences, builtIn?.maxTotalReferences),
    imageSizes,
    defaultImageSize: preferredDefault(builtIn?.defaultImageSize, imageSizes, "1K"),
    aspectRatios,
    defaultAspectRatio: preferredDefault(builtIn?.defaultAspectRatio, aspectRatios, "1:1"),
    supportsThinkingLevel: capabilities.supportsThinkingLevel === true,
    defaultThinkingLevel: builtIn?.defaultThinkingLevel ?? "low",
    supportsSearchGrounding: capabilities.supportsSearchGrounding === true,
    supportsMultiTurn: capabilities.supportsMultiTurn === true,
    parameters: Array.isArray(capabilities.parameters) ? capabilities.parameters : [],
  };
  const megapixels = count(capabilities.maxInputMegapixels);
  if (megapixels !== undefined) info.maxInputMegapixels = megapixels;
  const promptChars = count(capabilities.maxPromptChars);
  if (promptChars !== undefined) info.maxPromptChars = promptChars;
  return info;
}

export function image_model_list(models: Models): ImageModelInfo[] {
  if (models === null || models === undefined) return [...BUILT_IN_IMAGE_MODELS];
  return models_for_modality(models, "image").map((model) => image_model_info(models, model.id));
}
