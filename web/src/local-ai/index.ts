// The local image tools in the interface: where each runs, its model files and their download
// gate, the before/after components, the common layout of the tool views, and the comparison
// workspace. The comparison view itself is loaded on demand from ./comparison-view.

export { CloudSeamContext, NO_CLOUD, cloud_models_for, useCloudModels, useCloudSeam } from "./cloud-seam";
export type {
  CloudModel,
  CloudModelCapabilities,
  CloudParameter,
  CloudParameterOption,
  CloudSeam,
  ToolJobRequest,
  ToolJobResult,
} from "./cloud-seam";
export { useComparisonWorkspaceStore } from "./comparison-workspace-store";
export { CpuUnsupportedPanel, fetch_cpu_status, useCpuStatus } from "./cpu-status";
export {
  type CompareImage,
  type CompareMode,
  ImageCompare,
  ImageCompareModeToggle,
  SingleImageView,
  SplitCompareView,
  available_compare_modes,
} from "./image-compare";
export { type NamedFile, downscale_png, export_files_to_folder, export_png_file } from "./image-export";
export { localized_label } from "./localized-label";
export { useFastObjectDetectorProbe, useModelAvailabilityProbe, useModelAvailabilityStore } from "./model-availability";
export {
  type ModelComparisonRow,
  type ModelQuality,
  type ModelSpeed,
  ModelComparisonTable,
  tier_rows,
} from "./model-comparison-table";
export {
  type ModelFileStatus,
  download_error_text,
  download_percent,
  download_size_pair,
  run_model_download,
} from "./model-download";
export {
  type ModelFile,
  type ModelFileKey,
  model_file_for_tool,
  model_files,
  model_size_label,
  model_size_labels,
  upscaler_file_for_model,
} from "./model-files";
export { ModelFileControls, ModelGate } from "./model-gate";
export { type CloudToolRun, run_cloud_tool } from "./run-cloud-tool";
export { Spinner } from "./spinner";
export { type EngineMode, type ToolEngine, useToolEngine } from "./tool-engine";
export { CloudModelPicker, CloudParametersForm, ToolEngineToggle, parameter_control } from "./tool-engine-controls";
export { type ToolFiles, useToolFiles, useToolFilesStore } from "./tool-files-store";
export {
  base64_to_png_file,
  current_use_gpu,
  encode_base64_chunked,
  file_to_base64,
  tool_failure_text,
} from "./tool-io";
export { ExportPngButton, LocalToolLayout, type LocalToolLayoutProps, type ToolRun, useToolRun } from "./tool-layout";
export {
  type CloudToolId,
  LOCAL_TOOLS,
  type LocalToolDefinition,
  type ToolViewId,
  local_tool,
  local_tool_files,
} from "./tool-table";
export { useObjectUrl } from "./use-object-url";
export { format_megabytes } from "@/lib/format-megabytes";
export { shrink_image_long_edge } from "@/lib/shrink-image";
export { DetectionViewport, type DetectionViewportProps } from "./detection-viewport";
export {
  type MaskPixels,
  SELECTION_TINT,
  build_selection_preview,
  decode_mask_file,
  encode_mask_png,
  mergeMaskFiles,
  merge_mask_into,
  tint_mask,
} from "./mask-image";
export { type Detection, type ObjectDetection, detect_objects_in_file, useObjectDetection } from "./object-detection";
