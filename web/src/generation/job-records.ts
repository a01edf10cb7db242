// The shapes of the records the job client keeps between runs, and the checks they pass when
// they are read back: a job id goes into the path of a server request, so only a canonical
// UUID is accepted.

export type JobModality = "image" | "video" | "3d";

// The record saved with a result; its shape belongs to the metadata builders and passes
// through here unchanged.
export type JobMetadata = Record<string, unknown>;

export interface PendingJob {
  jobId: string;
  modality: JobModality;
  // Milliseconds since the epoch, taken just before the job was submitted.
  submittedAt: number;
  metadata: JobMetadata;
  // The result is the provider's tail of a video extension and is assembled before saving.
  videoExtension?: boolean;
}

export type ActivityOperation = "image-generation" | "video-generation" | "video-edit" | "video-upscale" | "3d-generation";
export type ActivityStatus = "running" | "completed" | "failed" | "recovering" | "expired";
export type SaveState = "saved" | "not-configured";

export interface ActivityEntry {
  id: string;
  operation: ActivityOperation;
  modelId: string;
  startedAt: number;
  status: ActivityStatus;
  updatedAt: number;
  seen: boolean;
  error?: string;
  saveState?: SaveState;
  resultPath?: string;
  // In memory only.
  viewResult?: () => void;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function is_canonical_uuid(text: unknown): text is string {
  return typeof text === "string" && UUID.test(text);
}

const MODALITIES: readonly string[] = ["image", "video", "3d"];
const OPERATIONS: readonly string[] = ["image-generation", "video-generation", "video-edit", "video-upscale", "3d-generation"];
const STATUSES: readonly string[] = ["running", "completed", "failed", "recovering", "expired"];
const SAVE_STATES: readonly string[] = ["saved", "not-configured"];

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isTime = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function is_pending_job(value: unknown): value is PendingJob {
  if (!isObject(value)) return false;
  const { jobId, modality, submittedAt, metadata, videoExtension } = value;
  return (
    is_canonical_uuid(jobId) &&
    typeof modality === "string" &&
    MODALITIES.includes(modality) &&
    isTime(submittedAt) &&
    isObject(metadata) &&
    (videoExtension === undefined || typeof videoExtension === "boolean")
  );
}

export function is_activity_entry(value: unknown): value is ActivityEntry {
  if (!isObject(value)) return false;
  const { id, operation, modelId, startedAt, status, updatedAt, seen, error, saveState, resultPath } = value;
  return (
    is_canonical_uuid(id) &&
    typeof operation === "string" &&
    OPERATIONS.includes(operation) &&
    typeof modelId === "string" &&
    isTime(startedAt) &&
    typeof status === "string" &&
    STATUSES.includes(status) &&
    isTime(updatedAt) &&
    typeof seen === "boolean" &&
    (error === undefined || typeof error === "string") &&
    (saveState === undefined || (typeof saveState === "string" && SAVE_STATES.includes(saveState))) &&
    (resultPath === undefined || typeof resultPath === "string")
  );
}

// The entries of a stored list that pass `check`, and how many did not.
export function keep_valid<T>(stored: unknown, check: (value: unknown) => value is T): { kept: T[]; dropped: number } {
  if (!Array.isArray(stored)) return { kept: [], dropped: stored === undefined ? 0 : 1 };
  const kept = stored.filter(check);
  return { kept, dropped: stored.length - kept.length };
}
