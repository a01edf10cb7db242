export {
  cancel_conform,
  conform_plan_summary,
  discard_conformed,
  listen_conform_progress,
  request_conform_plan,
  start_conform,
} from "./conform-bridge";
export { assemble_extension, discard_extension, is_final_extension_error, prepare_extension } from "./extension-bridge";
export {
  type FrameNamer,
  type FrameProgress,
  type RouteReceiver,
  type RouteTarget,
  captureFrame,
  captureFrameAndRoute,
  captureFrames,
  linkRouteReceivers,
  routeFile,
  routeGalleryFile,
} from "./frame-capture";
export {
  FrameExport,
  type FrameExportProps,
  request_audio_extraction,
  request_trim_video,
  request_video_keyframes,
} from "./frame-export";
export { type CompareVideo, VideoCompare, type VideoCompareProps } from "./video-compare";
export { type FramePosition, formatVideoTime, frameTime } from "./video-time";
export { VideoViewport, type VideoViewportProps } from "./video-viewport";
export {
  DEFAULT_UPSCALE_PROMPT_LIMIT,
  UPSCALE_UPLOAD_CAP_BYTES,
  type UpscaleParams,
  type UpscaleSource,
  type UpscaleSourceProblem,
  estimate_video_upscale_credits,
  upscale_models,
  upscale_prompt_limit,
  upscale_source_problem,
} from "./video-upscale";
export {
  INITIAL_VIDEO_UPSCALE,
  type VideoUpscaleState,
  type VideoUpscaleValues,
  useVideoUpscaleStore,
} from "./video-upscale-store";
export {
  type ConformState,
  DEFAULT_EDIT_MODEL_ID,
  DEFAULT_MIN_SECONDS,
  MAX_CONTINUED_DEPTH,
  type NewVideoEditTurn,
  UPLOAD_LIMIT_BYTES,
  VIDEO_EDIT_REFERENCE_SLOTS,
  type VideoEditData,
  type VideoEditProblem,
  type VideoEditReference,
  type VideoEditReferenceSlot,
  type VideoEditSource,
  type VideoEditState,
  type VideoEditTurn,
  type VideoProbe,
  current_file,
  initial_video_edit_data,
  selected_turn,
  upload_limit,
  useVideoEditPresetBinding,
  useVideoEditStore,
} from "./video-edit-store";
export { VIDEO_EDIT_VIEW, sendVideoToEdit } from "./video-edit-send";
export { useAssetAddress } from "./asset-address";
