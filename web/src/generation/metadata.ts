// The record that says how a gallery result was made. The interface builds it and hands its
// JSON text (`JSON.stringify`: keys in insertion order, undefined values left out, null kept)
// to the native save commands, which store it unchanged inside the PNG or MP4, or as the audio
// receipt; the gallery reads it back to show prompt, model and parameters beside the result.
//
// Four shapes: image, video, video frame and audio. Key order matters to the stored text, so
// every builder writes its keys in the order of its interface below. Generated 3D models carry
// no such record: their pending job keeps `{model, name}` for the 3D library instead.

import { read_image_metadata, read_video_metadata } from "@/platform/commands";

export const METADATA_SCHEMA_VERSION = "1.0";

// The reference categories in the order their render passes are listed.
export const REFERENCE_CATEGORY_IDS = [
  "structure",
  "materials",
  "elements",
  "characters",
  "composition",
  "lighting",
  "effects",
  "style",
  "locations",
] as const;

// The image generation store's `parameters`, as they stand when the job is built.
export interface ImageGenerationParameters {
  modelParams: Readonly<Record<string, string>>;
  // The chosen ratio, which may be "auto".
  aspectRatio: string;
  imageSize: string;
  thinkingLevel: string;
  // Written by earlier versions; read by the gallery.
  continuePreviousInteraction?: boolean;
}

// The camera-angle control's values, after clamping and snapping.
export interface CameraMetadata {
  orbit: number;
  elevation: number;
  distance: number;
  pan: number;
  tilt: number;
  roll: number;
}

export interface ImageGenerationMetadata {
  schemaVersion: string;
  createdAt: string;
  prompt: string;
  model: string;
  parameters: ImageGenerationParameters;
  // Category id → render pass id.
  renderPasses: Readonly<Record<string, string>>;
  generationId: string | null;
  // Only when the camera-angle control was in force; always the last key.
  camera?: CameraMetadata;
}

export interface VideoGenerationMetadata {
  schemaVersion: string;
  createdAt: string;
  modality: "video";
  prompt: string;
  model: string;
  beats?: string[];
  parameters: { aspectRatio: string; durationSeconds: number };
  generationId: string | null;
}

export interface VideoFrameMetadata {
  schemaVersion: string;
  kind: "video-frame";
  createdAt: string;
  sourceTimeSeconds: number;
}

export type AudioTask = "speech" | "transcription" | "music";

export interface AudioGenerationMetadata {
  task: AudioTask;
  // The audio model's display name.
  model: string;
  jobId: string;
  // When the job was submitted, not when it was saved.
  createdAt: string;
  creditsCharged?: number;
  transcript?: string;
}

export type GenerationMetadata =
  | ImageGenerationMetadata
  | VideoGenerationMetadata
  | VideoFrameMetadata
  | AudioGenerationMetadata;

// What a pending 3D job keeps in place of a record: the model and the library file name.
export interface Pending3dMetadata {
  model: string;
  name: string;
}

const now = () => new Date().toISOString();

// The render pass of every enabled category whose active pass is itself enabled, in category
// order.
function enabledRenderPasses(
  categoryEnabled: Readonly<Record<string, boolean>>,
  activeRenderPass: Readonly<Record<string, string | null | undefined>>,
  renderPassEnabled: Readonly<Record<string, boolean>>,
): Record<string, string> {
  const passes: Record<string, string> = {};
  for (const category of REFERENCE_CATEGORY_IDS) {
    const pass = activeRenderPass[category];
    if (categoryEnabled[category] === true && typeof pass === "string" && renderPassEnabled[pass] === true) {
      passes[category] = pass;
    }
  }
  return passes;
}

// The image record, without `camera`: the caller appends that last when the control was in
// force.
export function image_metadata(
  prompt: string,
  model: string,
  parameters: ImageGenerationParameters,
  categoryEnabled: Readonly<Record<string, boolean>>,
  activeRenderPass: Readonly<Record<string, string | null | undefined>>,
  renderPassEnabled: Readonly<Record<string, boolean>>,
  interactionId: string | null,
): ImageGenerationMetadata {
  return {
    schemaVersion: METADATA_SCHEMA_VERSION,
    createdAt: now(),
    prompt,
    model,
    parameters,
    renderPasses: enabledRenderPasses(categoryEnabled, activeRenderPass, renderPassEnabled),
    generationId: interactionId,
  };
}

// The video record. `beats` is written only when a beat with text remains once the blank ones
// are removed; the others stay as they were typed.
export function video_metadata(
  prompt: string,
  model: string,
  beats: readonly string[] | undefined,
  aspectRatio: string,
  durationSeconds: number,
  interactionId: string | null,
): VideoGenerationMetadata {
  const kept = (beats ?? []).filter((beat) => beat.trim() !== "");
  return {
    schemaVersion: METADATA_SCHEMA_VERSION,
    createdAt: now(),
    modality: "video",
    prompt,
    model,
    ...(kept.length > 0 ? { beats: kept } : {}),
    parameters: { aspectRatio, durationSeconds },
    generationId: interactionId,
  };
}

// The record of one frame of a video saved as PNG; an unknown time is 0.
export function video_frame_metadata(sourceTimeSeconds: number | null | undefined): VideoFrameMetadata {
  return {
    schemaVersion: METADATA_SCHEMA_VERSION,
    kind: "video-frame",
    createdAt: now(),
    sourceTimeSeconds: typeof sourceTimeSeconds === "number" && Number.isFinite(sourceTimeSeconds) ? sourceTimeSeconds : 0,
  };
}

export interface AudioJobFacts {
  task: AudioTask;
  modelName: string;
  jobId: string;
  // Milliseconds since the epoch, or the date, of the submission.
  submittedAt: number | Date;
  creditsCharged?: number | null;
  transcript?: string | null;
}

// The audio record; `creditsCharged` and `transcript` only when the job has them.
export function audio_metadata(job: AudioJobFacts): AudioGenerationMetadata {
  return {
    task: job.task,
    model: job.modelName,
    jobId: job.jobId,
    createdAt: new Date(job.submittedAt).toISOString(),
    ...(typeof job.creditsCharged === "number" ? { creditsCharged: job.creditsCharged } : {}),
    ...(typeof job.transcript === "string" ? { transcript: job.transcript } : {}),
  };
}

// What a pending 3D job keeps: the model and the library file name "model-3d-<ms>.glb".
export function pending_3d_metadata(model: string, atMs: number = Date.now()): Pending3dMetadata {
  return { model, name: `model-3d-${atMs}.glb` };
}

// The record a pending job was saved with, finalised at save time: the same keys in the same
// order, `generationId` replaced where it stands (so `camera` stays last).
export function finalise_metadata<R extends { generationId: string | null }>(pending: R, interactionId: string | null): R {
  return { ...pending, generationId: interactionId };
}

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function is_video_frame_metadata(record: unknown): record is VideoFrameMetadata {
  return isObject(record) && record.kind === "video-frame";
}

// The record of a PNG's metadata text, or null when the text is not one: a video frame needs a
// text `createdAt` and a number `sourceTimeSeconds`; any other record needs text `createdAt`,
// `prompt` and `model`, `parameters` with text `aspectRatio` and `imageSize`, and a
// `renderPasses` object. The version is not checked; unknown keys pass through.
export function parse_image_metadata(text: string): ImageGenerationMetadata | VideoFrameMetadata | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  if (value.kind === "video-frame") {
    return typeof value.createdAt === "string" && typeof value.sourceTimeSeconds === "number"
      ? (value as unknown as VideoFrameMetadata)
      : null;
  }
  const { createdAt, prompt, model, parameters, renderPasses } = value;
  const accepted =
    typeof createdAt === "string" &&
    typeof prompt === "string" &&
    typeof model === "string" &&
    isObject(parameters) &&
    typeof parameters.aspectRatio === "string" &&
    typeof parameters.imageSize === "string" &&
    isObject(renderPasses);
  return accepted ? (value as unknown as ImageGenerationMetadata) : null;
}

// The record embedded in a gallery PNG, or null. A failing command rejects.
export async function read_image_generation_metadata(
  path: string,
): Promise<ImageGenerationMetadata | VideoFrameMetadata | null> {
  const text = await read_image_metadata({ path });
  return text === null ? null : parse_image_metadata(text);
}

// The record embedded in a gallery MP4, or null: also for a file without one, a failing
// command, a text that is not JSON, and a record of another program (one without a
// `parameters` object). A `beats` that is not a list of texts is left out.
export async function read_video_generation_metadata(path: string): Promise<VideoGenerationMetadata | null> {
  let value: unknown;
  try {
    const text = await read_video_metadata({ path });
    if (text === null) return null;
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || !isObject(value.parameters)) return null;
  const { beats, ...rest } = value;
  const beatsAreTexts = Array.isArray(beats) && beats.every((beat) => typeof beat === "string");
  return (beatsAreTexts ? value : rest) as unknown as VideoGenerationMetadata;
}
