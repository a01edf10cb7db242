// The rules for reference videos and audios: a new list is checked as a whole (count, file
// type, sizes, durations) before it is stored, and a form's mix of frames, images and media
// is checked against the model. Both answer translation keys of the "video" namespace.

import type { ModelCapabilities } from "@/pricing";

export type ReferenceMediaKind = "video" | "audio";

export type ReferenceMediaKey = "referenceMedia.limit" | "referenceMedia.mp4" | "referenceMedia.unreadable";

export type ReferenceMediaProblem =
  | "orderedFrames.exclusive"
  | "referenceMedia.exclusive"
  | "referenceMedia.frames"
  | "referenceMedia.unsupported"
  | "referenceMedia.needsVisual";

export const DEFAULT_MAX_BYTES: Readonly<Record<ReferenceMediaKind, number>> = { video: 104_857_600, audio: 6_291_456 };
export const MAX_TOTAL_BYTES: Readonly<Record<ReferenceMediaKind, number>> = { video: 209_715_200, audio: 14_680_064 };
export const DURATION_TIMEOUT_MS = 10_000;

// A failed check; its message is the translation key of what the user is told.
export class ReferenceMediaError extends Error {
  constructor(readonly key: ReferenceMediaKey) {
    super(key);
    this.name = "ReferenceMediaError";
  }
}

export type DurationReader = (file: File, kind: ReferenceMediaKind) => Promise<number>;

const durations = new WeakMap<File, number>();

// The file's length in seconds, from its metadata loaded into a media element that is never
// shown; remembered per file. Rejects when the metadata cannot be read within 10 seconds.
export function read_media_duration(file: File, kind: ReferenceMediaKind): Promise<number> {
  const known = durations.get(file);
  if (known !== undefined) return Promise.resolve(known);
  return new Promise<number>((resolve, reject) => {
    const element = document.createElement(kind);
    const url = URL.createObjectURL(file);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (seconds: number | null) => {
      clearTimeout(timer);
      element.onloadedmetadata = null;
      element.onerror = null;
      element.removeAttribute("src");
      element.load();
      URL.revokeObjectURL(url);
      if (seconds === null) {
        reject(new Error(`Cannot read the length of ${file.name}`));
        return;
      }
      durations.set(file, seconds);
      resolve(seconds);
    };
    timer = setTimeout(() => finish(null), DURATION_TIMEOUT_MS);
    element.preload = "metadata";
    element.muted = true;
    element.onloadedmetadata = () => {
      const seconds = element.duration;
      finish(Number.isFinite(seconds) && seconds >= 0 ? seconds : null);
    };
    element.onerror = () => finish(null);
    element.src = url;
  });
}

export interface ReferenceMediaLimits {
  maxCount: number;
  // 0 (or less) leaves the total length unlimited.
  maxTotalSeconds: number;
  maxBytesPerFile?: number;
}

// Resolves when the list may be stored; else rejects with a ReferenceMediaError.
export async function check_reference_media(
  files: readonly File[],
  kind: ReferenceMediaKind,
  limits: ReferenceMediaLimits,
  readDuration: DurationReader = read_media_duration,
): Promise<void> {
  const { maxCount, maxTotalSeconds } = limits;
  const maxBytes = limits.maxBytesPerFile ?? DEFAULT_MAX_BYTES[kind];
  if (!(maxCount > 0) || files.length > maxCount) throw new ReferenceMediaError("referenceMedia.limit");
  if (kind === "video" && files.some((file) => !file.name.toLowerCase().endsWith(".mp4"))) {
    throw new ReferenceMediaError("referenceMedia.mp4");
  }
  let totalBytes = 0;
  for (const file of files) {
    if (file.size > maxBytes) throw new ReferenceMediaError("referenceMedia.limit");
    totalBytes += file.size;
  }
  if (totalBytes > MAX_TOTAL_BYTES[kind]) throw new ReferenceMediaError("referenceMedia.limit");

  let totalSeconds = 0;
  for (const file of files) {
    let seconds: number;
    try {
      seconds = await readDuration(file, kind);
    } catch {
      throw new ReferenceMediaError("referenceMedia.unreadable");
    }
    totalSeconds += seconds;
  }
  if (maxTotalSeconds > 0 && totalSeconds > maxTotalSeconds) throw new ReferenceMediaError("referenceMedia.limit");
}

export interface ReferenceMediaForm {
  firstFrame: unknown;
  lastFrame: unknown;
  references: Readonly<Record<string, readonly unknown[]>>;
  referenceVideos: readonly unknown[];
  referenceAudios: readonly unknown[];
}

export const reference_image_count = (references: ReferenceMediaForm["references"]) =>
  Object.values(references).reduce((sum, list) => sum + list.length, 0);

const limit = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The first problem of the form's frames, images and media for the model, or null.
export function reference_media_problem(form: ReferenceMediaForm, capabilities: ModelCapabilities | null): ReferenceMediaProblem | null {
  const images = reference_image_count(form.references);
  const videos = form.referenceVideos.length;
  const audios = form.referenceAudios.length;
  const hasFrame = form.firstFrame !== null || form.lastFrame !== null;
  if (capabilities?.orderedImageInput === true && videos > 0 && (hasFrame || images > 0)) return "orderedFrames.exclusive";
  if (capabilities?.framesExcludeReferences === true && hasFrame && images + videos + audios > 0) return "referenceMedia.exclusive";
  if (form.firstFrame !== null && capabilities?.supportsImageInput !== true) return "referenceMedia.frames";
  if (form.lastFrame !== null && (capabilities?.supportsLastFrame !== true || form.firstFrame === null)) return "referenceMedia.frames";
  if (videos > limit(capabilities?.maxReferenceVideos) || audios > limit(capabilities?.maxReferenceAudios)) {
    return "referenceMedia.unsupported";
  }
  if (audios > 0 && images === 0 && videos === 0) return "referenceMedia.needsVisual";
  return null;
}
