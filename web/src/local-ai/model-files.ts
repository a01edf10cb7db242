// The twelve model files of the local tools, under the names the native catalogue uses, with
// the download size the interface shows before a download starts.

import type { ModelTier, UpscaleModel } from "@/state/settings-store";

export const model_files = {
  objectDetectFast: "object-detect-fast.bin",
  objectDetectQuality: "object-detect-quality.bin",
  backgroundRemoverFast: "background-remover-fast.bin",
  backgroundRemoverQuality: "background-remover-quality.bin",
  depthEstimatorFast: "depth-estimator-fast.bin",
  depthEstimatorQuality: "depth-estimator-quality.bin",
  upscalerStandard: "upscaler-standard.bin",
  upscalerStandardAlt: "upscaler-standard-alt.bin",
  upscalerCleanup: "upscaler-cleanup.bin",
  upscalerCleanupAlt: "upscaler-cleanup-alt.bin",
  upscalerRestore: "upscaler-restore.bin",
  upscalerSharpen: "upscaler-sharpen.bin",
} as const;

export type ModelFileKey = keyof typeof model_files;
export type ModelFile = (typeof model_files)[ModelFileKey];

export const model_size_labels: Readonly<Record<ModelFileKey, string>> = {
  objectDetectFast: "42 MB",
  objectDetectQuality: "240 MB",
  backgroundRemoverFast: "109 MB",
  backgroundRemoverQuality: "467 MB",
  depthEstimatorFast: "47 MB",
  depthEstimatorQuality: "638 MB",
  upscalerStandard: "16.5 MB",
  upscalerStandardAlt: "28.9 MB",
  upscalerCleanup: "28.4 MB",
  upscalerCleanupAlt: "32.0 MB",
  upscalerRestore: "82.3 MB",
  upscalerSharpen: "82.3 MB",
};

const KEY_OF_FILE = new Map(Object.entries(model_files).map(([key, file]) => [file as string, key as ModelFileKey]));

// The size label of a file of the table; undefined for any other name.
export function model_size_label(file: string): string | undefined {
  const key = KEY_OF_FILE.get(file);
  return key === undefined ? undefined : model_size_labels[key];
}

export type TieredModelKind = "objectDetect" | "backgroundRemover" | "depthEstimator";

// The file of a tiered tool: "fast" gives the fast file, every other tier the quality one. A
// kind that is none of the three counts as the depth estimator.
export function model_file_for_tool(kind: string, tier: ModelTier | string): ModelFile {
  const known: TieredModelKind =
    kind === "objectDetect" || kind === "backgroundRemover" ? kind : "depthEstimator";
  return model_files[`${known}${tier === "fast" ? "Fast" : "Quality"}`];
}

const UPSCALER_FILES: Readonly<Record<UpscaleModel, ModelFile>> = {
  standard: model_files.upscalerStandard,
  standardAlt: model_files.upscalerStandardAlt,
  cleanup: model_files.upscalerCleanup,
  cleanupAlt: model_files.upscalerCleanupAlt,
};

export function upscaler_file_for_model(model: UpscaleModel): ModelFile {
  return UPSCALER_FILES[model];
}
