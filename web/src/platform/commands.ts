// The program's own commands (those of its command table, not the plugins'): one typed function
// per command the interface calls, named as the command is. Each sends exactly the argument
// keys the command reads and resolves with its answer; a failing command rejects with its error
// text. Nothing else in the interface names these commands.

import { invoke } from "./transport";

// A rectangle of physical desktop pixels; x and y may be negative left of or above the primary
// monitor.
export interface DesktopRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The WebKitGTK in use: `major` and `minimum` are release series, major × 100 + minor
// (2.50.6 → 250).
export interface WebviewStatus {
  version: string;
  major: number;
  supported: boolean;
  minimum: number;
}

export interface EncodeWebpArgs {
  width: number;
  height: number;
  // 0 to 100 (lossy).
  quality: number;
  // Standard Base64 of width × height × 4 bytes of straight-alpha RGBA, rows top to bottom.
  rgba: string;
}

export function log_client_info(args: { context: string; message: string }): Promise<null> {
  return invoke<null>("log_client_info", { context: args.context, message: args.message });
}

export function log_client_error(args: { context: string; message: string }): Promise<null> {
  return invoke<null>("log_client_error", { context: args.context, message: args.message });
}

// Writes the diagnostic log bundle to `destination` (created or replaced).
export function save_logs(args: { destination: string }): Promise<null> {
  return invoke<null>("save_logs", { destination: args.destination });
}

export function webview_status(): Promise<WebviewStatus> {
  return invoke<WebviewStatus>("webview_status");
}

// The bounds of all monitors together.
export function get_virtual_desktop_bounds(): Promise<DesktopRect> {
  return invoke<DesktopRect>("get_virtual_desktop_bounds");
}

// A window the user may capture, in the window manager's stacking order.
export interface CaptureWindowInfo {
  id: number;
  title: string;
  app_name: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export function list_capture_windows(): Promise<CaptureWindowInfo[]> {
  return invoke<CaptureWindowInfo[]>("list_capture_windows");
}

// The window's pixels as PNG in standard Base64 without a prefix.
export function capture_window(args: { windowId: number }): Promise<string> {
  return invoke<string>("capture_window", { windowId: args.windowId });
}

// The region's pixels as PNG in standard Base64 without a prefix.
export function capture_region_global(rect: DesktopRect): Promise<string> {
  return invoke<string>("capture_region_global", { x: rect.x, y: rect.y, width: rect.width, height: rect.height });
}

export function set_region_capture_hotkey_enabled(args: { enabled: boolean }): Promise<null> {
  return invoke<null>("set_region_capture_hotkey_enabled", { enabled: args.enabled });
}

// Resolves once the native side has proven the folder writable.
export function validate_gallery_folder(args: { folder: string }): Promise<null> {
  return invoke<null>("validate_gallery_folder", { folder: args.folder });
}

// The generation metadata text embedded in a gallery PNG, or null when it carries none.
export function read_image_metadata(args: { path: string }): Promise<string | null> {
  return invoke<string | null>("read_image_metadata", { path: args.path });
}

// The generation metadata text embedded in a gallery MP4, or null when it carries none.
export function read_video_metadata(args: { path: string }): Promise<string | null> {
  return invoke<string | null>("read_video_metadata", { path: args.path });
}

// The path of a cached 384-pixel PNG thumbnail of a gallery image, made on first request.
export function create_gallery_thumbnail(args: { path: string }): Promise<string> {
  return invoke<string>("create_gallery_thumbnail", { path: args.path });
}

// Moves a file into the desktop's trash.
export function delete_to_trash(args: { path: string }): Promise<null> {
  return invoke<null>("delete_to_trash", { path: args.path });
}

// The asset server's URL for a local file.
export function asset_url(args: { path: string }): Promise<string> {
  return invoke<string>("asset_url", { path: args.path });
}

// The WebP file in standard Base64.
export function encode_webp(args: EncodeWebpArgs): Promise<string> {
  const { width, height, quality, rgba } = args;
  return invoke<string>("encode_webp", { width, height, quality, rgba });
}

// The answer of a resumable download (a model file, the update): "Paused" once a pause took
// effect.
export interface DownloadOutcome {
  status: "Completed" | "Paused";
}

// Whether the processor can run the local AI tools (x86-64 with AVX2).
export interface CpuStatus {
  supported: boolean;
  unsupportedReason: "no_avx2" | "not_x86" | null;
}

export function cpu_status(): Promise<CpuStatus> {
  return invoke<CpuStatus>("cpu_status");
}

// Whether the model file is in the models folder (never fails: any failure answers false).
export function check_model_exists(args: { filename: string }): Promise<boolean> {
  return invoke<boolean>("check_model_exists", { filename: args.filename });
}

// Whether this build can download the model file at all: its catalogue names a source and a
// verified digest for it (never fails).
export function check_model_download_source(args: { filename: string }): Promise<boolean> {
  return invoke<boolean>("check_model_download_source", { filename: args.filename });
}

// Payload of the "model-download-progress" event; `total` is 0 when the source announced no
// length.
export interface ModelDownloadProgress {
  filename: string;
  downloaded: number;
  total: number;
}

export const MODEL_DOWNLOAD_PROGRESS_EVENT = "model-download-progress";

// Downloads (or resumes) a catalogue file; answers "Paused" once a pause took effect.
export function download_model_file(args: { filename: string }): Promise<DownloadOutcome> {
  return invoke<DownloadOutcome>("download_model_file", { filename: args.filename });
}

// Rejects with "not_in_progress" when no download of the file runs.
export function pause_model_download(args: { filename: string }): Promise<null> {
  return invoke<null>("pause_model_download", { filename: args.filename });
}

// Removes the file's partial download, if any.
export function discard_model_download(args: { filename: string }): Promise<null> {
  return invoke<null>("discard_model_download", { filename: args.filename });
}

// Deletes a finished model file and its partial download; rejects with "busy" while that file
// downloads or the models folder is being moved, "invalid_input" for a name outside the
// catalogue and "storage_error" when the file cannot be deleted.
export function remove_model_file(args: { filename: string }): Promise<null> {
  return invoke<null>("remove_model_file", { filename: args.filename });
}

export function get_models_directory(): Promise<string> {
  return invoke<string>("get_models_directory");
}

export function get_default_models_directory(): Promise<string> {
  return invoke<string>("get_default_models_directory");
}

// Payload of the "model-relocation-progress" event; `fileIndex` counts from 0.
export interface ModelRelocationProgress {
  fileIndex: number;
  totalFiles: number;
  currentFile: string;
}

export const MODEL_RELOCATION_PROGRESS_EVENT = "model-relocation-progress";

// Moves every model file to `newPath` and makes it the models folder; rejects with "busy"
// while a download runs.
export function set_models_directory(args: { newPath: string }): Promise<null> {
  return invoke<null>("set_models_directory", { newPath: args.newPath });
}

export interface GpuAdapter {
  name: string;
  vramMb: number;
  discrete: boolean;
}

export type GpuUnsupportedReason = "not_windows" | "missing_runtime" | "no_adapter" | "failed_this_run";

// Whether the local tools can run on the graphics card, and on which adapter.
export interface GpuStatus {
  supported: boolean;
  unsupportedReason: GpuUnsupportedReason | null;
  adapters: GpuAdapter[];
  selected: GpuAdapter | null;
  recommended: boolean;
}

export function gpu_status(): Promise<GpuStatus> {
  return invoke<GpuStatus>("gpu_status");
}

// ---- Local image tools --------------------------------------------------------------------
// Images cross as the standard Base64 of a whole image file. `useGpu` null follows the GPU
// probe's recommendation. The task commands reject with an error code.

export type UpscaleModelArg = "standard" | "standardAlt" | "cleanup" | "cleanupAlt";

export interface UpscaleImageAnswer {
  imageBase64: string;
  wasDownscaled: boolean;
  requestedWidth: number;
  requestedHeight: number;
  processedWidth: number;
  processedHeight: number;
  outputWidth: number;
  outputHeight: number;
}

export function upscale_image(args: {
  imageBase64: string;
  model: UpscaleModelArg | null;
  useRestore: boolean;
  useSharpen: boolean;
  useGpu: boolean | null;
}): Promise<UpscaleImageAnswer> {
  const { imageBase64, model, useRestore, useSharpen, useGpu } = args;
  return invoke<UpscaleImageAnswer>("upscale_image", { imageBase64, model, useRestore, useSharpen, useGpu });
}

export interface UpscaleSizeAnswer {
  processedWidth: number;
  processedHeight: number;
  outputWidth: number;
  outputHeight: number;
  willBeCapped: boolean;
}

export function estimate_upscale_output_size(args: {
  width: number;
  height: number;
  model: UpscaleModelArg | null;
}): Promise<UpscaleSizeAnswer> {
  return invoke<UpscaleSizeAnswer>("estimate_upscale_output_size", {
    width: args.width,
    height: args.height,
    model: args.model,
  });
}

// A PNG in Base64 whose long edge is at most maxLongEdge.
export function resize_image_lanczos(args: { imageBase64: string; maxLongEdge: number }): Promise<string> {
  return invoke<string>("resize_image_lanczos", { imageBase64: args.imageBase64, maxLongEdge: args.maxLongEdge });
}

// Payload of "upscale-progress": tiles done of all tiles of the running upscale.
export interface UpscaleProgress {
  completed: number;
  total: number;
}

export const UPSCALE_PROGRESS_EVENT = "upscale-progress";

export type ModelTierArg = "fast" | "quality";

// An RGBA PNG of the source's size, in Base64.
export function remove_background(args: { imageBase64: string; tier: ModelTierArg; useGpu: boolean | null }): Promise<string> {
  return invoke<string>("remove_background", { imageBase64: args.imageBase64, tier: args.tier, useGpu: args.useGpu });
}

// A 16-bit grey PNG of the source's size, in Base64. Without `inputSize` the key is not sent
// and the native side picks the tier's own working size.
export function estimate_depth(args: {
  imageBase64: string;
  tier: ModelTierArg;
  inputSize?: number;
  useGpu: boolean | null;
}): Promise<string> {
  const { imageBase64, tier, inputSize, useGpu } = args;
  return invoke<string>("estimate_depth", {
    imageBase64,
    tier,
    ...(inputSize === undefined ? {} : { inputSize }),
    useGpu,
  });
}

// One detected object: its box in pixels of the image sent, and its soft mask as an 8-bit
// grey PNG of that image's size.
export interface Detection {
  label: string;
  confidence: number;
  bbox: [number, number, number, number];
  maskPngBase64: string;
}

export function detect_objects(args: { imageBase64: string; tier: ModelTierArg; useGpu: boolean | null }): Promise<Detection[]> {
  return invoke<Detection[]>("detect_objects", { imageBase64: args.imageBase64, tier: args.tier, useGpu: args.useGpu });
}

// ---- Server link --------------------------------------------------------------------------

export interface AnnouncementLink {
  url: string;
  // Locale code → text.
  label: Record<string, string>;
}

export interface Announcement {
  id: string;
  // "info", "promo", "warning", or any other text (shown as info).
  kind: string;
  blocking: boolean;
  dismissAfterSeconds: number;
  title: Record<string, string>;
  body: Record<string, string>;
  link: AnnouncementLink | null;
}

// The status handshake's answer: "ok" and the running version when no update is offered.
export interface UpdateCheckResult {
  status: string;
  latestVersion: string;
  mandatory: boolean;
  notes: string;
  migrationUrl: string;
  accountRequired: boolean;
  announcements: Announcement[];
}

// The payload of "app-update-progress"; total is 0 while unknown.
export interface UpdateProgress {
  downloaded: number;
  total: number;
}

export const APP_UPDATE_PROGRESS_EVENT = "app-update-progress";

// Rejects with "network_error", "server_error" or "internal_error".
export function check_for_app_update(): Promise<UpdateCheckResult> {
  return invoke<UpdateCheckResult>("check_for_app_update");
}

export function download_app_update(): Promise<DownloadOutcome> {
  return invoke<DownloadOutcome>("download_app_update");
}

// Starts the downloaded installer; the program then ends.
export function install_app_update(): Promise<null> {
  return invoke<null>("install_app_update");
}

export function cancel_app_update_download(): Promise<null> {
  return invoke<null>("cancel_app_update_download");
}

// The key kept in the credential store, or null when none is.
export function get_api_key(): Promise<string | null> {
  return invoke<string | null>("get_api_key");
}

export function store_api_key(args: { key: string }): Promise<null> {
  return invoke<null>("store_api_key", { key: args.key });
}

export function clear_api_key(): Promise<null> {
  return invoke<null>("clear_api_key");
}

// The origin the API client talks to: the API server's, or a test server's under automation.
export function interface_api_base(): Promise<string> {
  return invoke<string>("interface_api_base");
}

// ---- Media: trim, keyframes, audio -------------------------------------------------------
// Errors are error codes ("NO_AUDIO_TRACK" for a clip without sound) or file texts.

export interface TrimResult {
  // Within the folder, not a path.
  filename: string;
  startSeconds: number;
  endSeconds: number;
  snappedToKeyframe: boolean;
  lossless: boolean;
  outputBytes: number;
}

// Cuts start … end of the source into a new MP4 in `folder`.
export function trim_video(args: {
  sourcePath: string;
  startSeconds: number;
  endSeconds: number;
  folder: string;
}): Promise<TrimResult> {
  const { sourcePath, startSeconds, endSeconds, folder } = args;
  return invoke<TrimResult>("trim_video", { sourcePath, startSeconds, endSeconds, folder });
}

// The times of the first video track's keyframes, in seconds.
export function video_keyframes(args: { sourcePath: string }): Promise<number[]> {
  return invoke<number[]>("video_keyframes", { sourcePath: args.sourcePath });
}

// Copies the source's sound track into a new ".m4a" file in `folder`; answers its name there.
export function extract_audio(args: { sourcePath: string; folder: string }): Promise<string> {
  return invoke<string>("extract_audio", { sourcePath: args.sourcePath, folder: args.folder });
}

// What conforming a source to a provider's limits would change; writes nothing. A limit left
// null is not applied, so both null only measures the file.
export interface ConformPlan {
  source_width: number;
  source_height: number;
  source_seconds: number;
  target_width: number;
  target_height: number;
  target_seconds: number;
  already_conforms: boolean;
  needs_scaling: boolean;
  needs_trimming: boolean;
  needs_transcoding: boolean;
}

export function plan_video_conform(args: {
  sourcePath: string;
  maxHeight: number | null;
  maxSeconds: number | null;
}): Promise<ConformPlan> {
  const { sourcePath, maxHeight, maxSeconds } = args;
  return invoke<ConformPlan>("plan_video_conform", { sourcePath, maxHeight, maxSeconds });
}

// The conformed copy in the process's private temporary folder.
export interface ConformedVideo {
  path: string;
  width: number;
  height: number;
  seconds: number;
  frames: number;
}

// The payload of the "video-conform:progress" events a running conform sends.
export interface ConformProgress {
  fraction: number;
  seconds_done: number;
  seconds_total: number;
}

export const CONFORM_PROGRESS_EVENT = "video-conform:progress";

// Writes a conformed copy; fails with "cancelled" exactly when cancelled.
export function conform_video(args: {
  sourcePath: string;
  maxHeight: number | null;
  maxSeconds: number | null;
}): Promise<ConformedVideo> {
  const { sourcePath, maxHeight, maxSeconds } = args;
  return invoke<ConformedVideo>("conform_video", { sourcePath, maxHeight, maxSeconds });
}

// Stops every running conform.
export function cancel_video_conform(): Promise<null> {
  return invoke<null>("cancel_video_conform");
}

// Deletes a conformed copy.
export function discard_conformed_video(args: { path: string }): Promise<null> {
  return invoke<null>("discard_conformed_video", { path: args.path });
}

// ---- Gallery saves and video extensions ----------------------------------------------------
// Errors are fixed English sentences (saves) or EXTEND_ codes and file texts (extensions).

// Saves the PNG (with the metadata embedded) into the gallery folder; answers its path.
export function save_generation_image(args: { folder: string; pngBase64: string; metadataJson: string }): Promise<string> {
  const { folder, pngBase64, metadataJson } = args;
  return invoke<string>("save_generation_image", { folder, pngBase64, metadataJson });
}

// Saves the video under `extension` (metadata embedded in an MP4); answers its path.
export function save_generation_video(args: {
  folder: string;
  videoBase64: string;
  metadataJson: string;
  extension: string;
}): Promise<string> {
  const { folder, videoBase64, metadataJson, extension } = args;
  return invoke<string>("save_generation_video", { folder, videoBase64, metadataJson, extension });
}

// Writes an audio result bundle (the result, its source when given, the receipt) into the
// gallery folder; answers the receipt's path.
export function save_generation_audio(args: {
  folder: string;
  jobId: string;
  audioBase64: string;
  extension: string;
  metadataJson: string;
  sourceBase64?: string;
  sourceExtension?: string;
}): Promise<string> {
  const { folder, sourceBase64, sourceExtension, jobId, audioBase64, extension, metadataJson } = args;
  return invoke<string>("save_generation_audio", {
    folder,
    ...(sourceBase64 !== undefined ? { sourceBase64 } : {}),
    ...(sourceExtension !== undefined ? { sourceExtension } : {}),
    jobId,
    audioBase64,
    extension,
    metadataJson,
  });
}

// Creates the extension job's folder from the source; answers the path of the tail clip the
// provider is given.
export function prepare_video_extension(args: { source: string; jobId: string; addedSeconds: number }): Promise<string> {
  const { source, jobId, addedSeconds } = args;
  return invoke<string>("prepare_video_extension", { source, jobId, addedSeconds });
}

// Joins the extension job's source and the provider's tail; answers the assembled MP4's path.
export function assemble_video_extension(args: { jobId: string; providerPath: string }): Promise<string> {
  return invoke<string>("assemble_video_extension", { jobId: args.jobId, providerPath: args.providerPath });
}

// Removes the extension job's folder.
export function discard_video_extension(args: { jobId: string }): Promise<null> {
  return invoke<null>("discard_video_extension", { jobId: args.jobId });
}

// ---- 3D model library and Blender ---------------------------------------------------------
// Errors are fixed English sentences.

export interface ModelLibraryPath {
  path: string;
}

export interface ModelLibrarySummary {
  path: string;
  files: number;
  bytes: number;
}

export interface BlenderInfo {
  path: string;
  version: string;
}

// Prepares the library folder (a blank `configured` means the default one) and proves it
// writable and apart from the gallery folder.
export function validate_model_library(args: {
  configured: string | null;
  galleryFolder: string | null;
}): Promise<ModelLibraryPath> {
  return invoke<ModelLibraryPath>("validate_model_library", {
    configured: args.configured,
    galleryFolder: args.galleryFolder,
  });
}

export function get_default_model_library_directory(): Promise<string> {
  return invoke<string>("get_default_model_library_directory");
}

export interface ModelLibraryMoveArgs {
  current: string | null;
  destination: string | null;
  galleryFolder: string | null;
}

export function inspect_model_library_migration(args: ModelLibraryMoveArgs): Promise<ModelLibrarySummary> {
  const { current, destination, galleryFolder } = args;
  return invoke<ModelLibrarySummary>("inspect_model_library_migration", { current, destination, galleryFolder });
}

export function migrate_model_library(args: ModelLibraryMoveArgs): Promise<ModelLibrarySummary> {
  const { current, destination, galleryFolder } = args;
  return invoke<ModelLibrarySummary>("migrate_model_library", { current, destination, galleryFolder });
}

// With a path, checks that executable; with null, searches the usual install places.
export function find_blender(args: { path: string | null }): Promise<BlenderInfo> {
  return invoke<BlenderInfo>("find_blender", { path: args.path });
}

// Converts a library entry through Blender; resolves with the written file's path.
export function convert_model(args: {
  libraryId: string;
  libraryRoot: string | null;
  blender: string;
  destination: string;
  format: "fbx";
}): Promise<string> {
  const { libraryId, libraryRoot, blender, destination, format } = args;
  return invoke<string>("convert_model", { libraryId, libraryRoot, blender, destination, format });
}
