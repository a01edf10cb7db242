export { ActivityCenter, activity_model_label, link_activity_model_labels } from "./activity-center";
export { type ActivityCompletion, type NewActivity, useActivityStore } from "./activity-store";
export {
  IMAGE_JOB_DEADLINE_MS,
  POLL_INTERVAL_MS,
  PROMPT_JOB_DEADLINE_MS,
  RESULT_BYTE_LIMIT,
  VIDEO_JOB_DEADLINE_MS,
} from "./constants";
export {
  GenerationError,
  GenerationPreflightError,
  UnreadableResultError,
  error_message,
  is_final_generation_error,
} from "./errors";
export { ensure_gallery_folder } from "./ensure-gallery-folder";
export { EXTENSION_MODEL_ID, estimate_extension_credits } from "./extension-credits";
export {
  type ImageFitting,
  type ImageJobFormValues,
  type ModelInputLimits,
  type ThreeDJobFormValues,
  type ToolJobFormValues,
  type VideoEditFormValues,
  type VideoJobFormValues,
  build_3d_job_form,
  build_image_job_form,
  build_tool_job_form,
  build_video_edit_form,
  build_video_job_form,
} from "./forms";
export { type GenerationRun, type GenerationRunResult, run_generation } from "./generation-run";
export { type DownloadProgress, type JobResult, download_job_result, get_job_status, submit_job } from "./job-api";
export type { ActivityEntry, ActivityOperation, ActivityStatus, JobMetadata, JobModality, PendingJob, SaveState } from "./job-records";
export { usePendingJobsStore } from "./pending-jobs-store";
export { GenerationProgressOverlay, type GenerationProgressOverlayProps } from "./progress-overlay";
export { type RecentImage, file_from_path, image_mime_type, latest_gallery_image, list_recent_images } from "./recent-images";
export { RecentResults, type RecentResultsProps } from "./recent-results";
export { RecoveredJobsNotice } from "./recovered-jobs-notice";
export { type ResultKind, checked_result } from "./result-bytes";
export {
  type RecoverySavers,
  link_recovery_savers,
  recover_pending_jobs,
  useInterruptedJobsFixup,
  useJobRecovery,
} from "./recovery";
export { type RetryOptions, backoff_delay, retry_with_backoff, wait_for_reconnect } from "./retry";
export {
  type JobCallbacks,
  type Stage,
  STAGES,
  resume_job,
  run_3d_job,
  run_image_job,
  run_tool_job,
  run_video_edit_job,
  run_video_job,
} from "./runners";
export {
  GALLERY_CHANGED_EVENT,
  reencode_png_base64,
  save_image_result,
  save_video_frame,
  save_video_result,
} from "./saving";
export {
  type VideoFileInfo,
  describe_video_file,
  pick_video_file,
  read_video_file,
  write_provider_result_temp,
} from "./video-files";
export {
  type AudioGenerationMetadata,
  type AudioJobFacts,
  type AudioTask,
  type CameraMetadata,
  type GenerationMetadata,
  type ImageGenerationMetadata,
  type ImageGenerationParameters,
  METADATA_SCHEMA_VERSION,
  type Pending3dMetadata,
  REFERENCE_CATEGORY_IDS,
  type VideoFrameMetadata,
  type VideoGenerationMetadata,
  audio_metadata,
  finalise_metadata,
  image_metadata,
  is_video_frame_metadata,
  parse_image_metadata,
  pending_3d_metadata,
  read_image_generation_metadata,
  read_video_generation_metadata,
  video_frame_metadata,
  video_metadata,
} from "./metadata";
export {
  type AudioReceipt,
  type Caption,
  type ReadAudioReceipt,
  type SubtitleFormat,
  TRANSCRIPT_BYTE_LIMIT,
  type Transcript,
  type TranscriptWord,
  audio_bundle_files,
  audio_receipt_problem,
  build_captions,
  parse_transcript,
  read_audio_receipt,
  read_transcript_bundle,
  subtitle_file,
  subtitle_time,
} from "./audio-bundle";
