export {
  type BeatSpan,
  DEFAULT_BEAT_STEP_SECONDS,
  type JobBeat,
  MAX_BEATS,
  type VideoBeat,
  beat_length_range,
  beat_spans,
  beat_step,
  format_beat_seconds,
  job_beats,
} from "./beats";
export { allowed_durations, allowed_resolutions, corrected_form } from "./form-rules";
export {
  BUILT_IN_VIDEO_MODELS,
  DEFAULT_VIDEO_MODEL_ID,
  type VideoModelEntry,
  type VideoOperation,
  capabilities_with_video,
  video_capabilities,
  video_model_list,
  video_models_for,
  with_built_in_parameter_texts,
} from "./models";
export {
  VIDEO_REFERENCE_CATEGORIES,
  type VideoReferenceCategory,
  type VideoReferenceCategoryId,
  offered_reference_categories,
  reference_type_maximum,
  total_reference_maximum,
  video_references_by_type,
} from "./reference-categories";
export {
  type ReferenceMediaKind,
  ReferenceMediaError,
  type ReferenceMediaProblem,
  check_reference_media,
  read_media_duration,
  reference_media_problem,
} from "./reference-media";
export {
  type VideoGenerationState,
  type VideoImage,
  type VideoJob,
  selected_video_capabilities,
  useVideoGenerationPresetBinding,
  useVideoGenerationStore,
} from "./video-generation-store";
export { VIDEO_PRESET_STORES } from "./preset-stores";
export {
  VideoModelSelect,
  type VideoModelSelectEditProps,
  type VideoModelSelectGenerateProps,
  type VideoModelSelectProps,
  useSelectedVideoSupportsLastFrame,
} from "./video-model-select";
export { useFilePicker } from "./file-picker";
export { ReferenceImageStrip, type ReferenceImageThumb } from "./reference-image-strip";
export { VideoResultActions } from "./result-actions";
