// The four local image tools: the view id (also the key of the tool's files), the id a server
// model names in `capabilities.tool` when it serves the same tool, the model files it runs and
// the settings it reads. Every tool also reads `toolCloudModels` and `useGpu`.

import type { ModelTier, SettingsData } from "@/state/settings-store";
import { type ModelFile, type TieredModelKind, model_file_for_tool, model_files, upscaler_file_for_model } from "./model-files";

export type ToolViewId = "upscale" | "background-remover" | "depth-map-generator" | "object-mask-generator";
export type CloudToolId = "upscale" | "background-removal" | "depth" | "object-mask";

type TierSetting = "backgroundRemoverDefaultTier" | "depthEstimatorDefaultTier" | "objectDetectDefaultTier";

export interface LocalToolDefinition {
  viewId: ToolViewId;
  cloudTool: CloudToolId;
  // The tiered tools: the kind their file is looked up by, and the setting that holds the tier.
  tiered: { kind: TieredModelKind; setting: TierSetting } | null;
}

export const LOCAL_TOOLS: readonly LocalToolDefinition[] = [
  { viewId: "upscale", cloudTool: "upscale", tiered: null },
  {
    viewId: "background-remover",
    cloudTool: "background-removal",
    tiered: { kind: "backgroundRemover", setting: "backgroundRemoverDefaultTier" },
  },
  {
    viewId: "depth-map-generator",
    cloudTool: "depth",
    tiered: { kind: "depthEstimator", setting: "depthEstimatorDefaultTier" },
  },
  {
    viewId: "object-mask-generator",
    cloudTool: "object-mask",
    tiered: { kind: "objectDetect", setting: "objectDetectDefaultTier" },
  },
];

export const TOOL_VIEW_IDS: readonly ToolViewId[] = LOCAL_TOOLS.map((tool) => tool.viewId);

export function local_tool(viewId: ToolViewId): LocalToolDefinition {
  return LOCAL_TOOLS.find((tool) => tool.viewId === viewId)!;
}

type ToolSettings = Pick<SettingsData, TierSetting | "upscaleModel" | "upscaleUseRestore" | "upscaleUseSharpen">;

// The files a tool runs on this computer with these settings: for upscaling the main model's
// file (when one is chosen), then Restore's and Sharpen's when switched on; else the tier's file.
export function local_tool_files(viewId: ToolViewId, settings: ToolSettings): ModelFile[] {
  const { tiered } = local_tool(viewId);
  if (tiered) return [model_file_for_tool(tiered.kind, settings[tiered.setting] as ModelTier)];
  const files: ModelFile[] = [];
  if (settings.upscaleModel) files.push(upscaler_file_for_model(settings.upscaleModel));
  if (settings.upscaleUseRestore) files.push(model_files.upscalerRestore);
  if (settings.upscaleUseSharpen) files.push(model_files.upscalerSharpen);
  return files;
}
