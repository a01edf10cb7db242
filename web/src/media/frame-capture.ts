// Frames taken from a video as PNG files, and the roads that hand a frame or a gallery image
// to another view. The views that receive them own their stores; each links its receiver
// here (through app/), so this module imports none of them.

import * as fs from "@/platform/fs";
import { useNavigationStore } from "@/state/navigation-store";
import type { ViewId } from "@/state/navigation-store";
import { type FramePosition, frameTime } from "./video-time";

export type FrameNamer = (index: number, time: number) => string;
export type FrameProgress = (done: number, total: number) => void;

const defaultNamer: FrameNamer = (index) => `frame-${index + 1}.png`;

// A seek closer than this to where the element already is would only wait for nothing.
const SEEK_TOLERANCE_SECONDS = 0.001;

// How long the element may leave a load or a seek unanswered before the capture gives up: a
// decoder that never answers must end in a failure the user sees, not a menu busy for good.
// A load or seek takes well under a second even on a busy machine.
export const MEDIA_ANSWER_LIMIT_MS = 30_000;

// Resolves on `event`; rejects with "Video failed to <what>" when the element reports an error
// first or stays silent for MEDIA_ANSWER_LIMIT_MS. Listens before the caller starts what raises
// the event.
function nextEvent(video: HTMLVideoElement, event: string, what: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const settle = (failure: string | null) => {
      clearTimeout(timer);
      video.removeEventListener(event, onEvent);
      video.removeEventListener("error", onError);
      if (failure === null) resolve();
      else reject(new Error(failure));
    };
    const onEvent = () => settle(null);
    const onError = () => settle(`Video failed to ${what}`);
    const timer = setTimeout(() => settle(`Video failed to ${what}: no answer in ${MEDIA_ANSWER_LIMIT_MS / 1000} s`), MEDIA_ANSWER_LIMIT_MS);
    video.addEventListener(event, onEvent);
    video.addEventListener("error", onError);
  });
}

// The positions to take, as a list or from the clip's duration (NaN where the clip tells none).
export type FramePositions = readonly FramePosition[] | ((duration: number) => readonly FramePosition[]);

function encodePng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

// One PNG per position, in order, from a video element of its own (the caller's player is
// left alone). Positions given as a function of the duration are worked out from this
// element's, once it has loaded: the caller's player may not know its own yet. The element, its
// decoder and any object URL made for a file are released on every path, failures included.
export async function captureFrames(
  video: string | Blob,
  positionsFor: FramePositions,
  namer: FrameNamer = defaultNamer,
  onProgress?: FrameProgress,
): Promise<File[]> {
  const element = document.createElement("video");
  element.muted = true;
  element.playsInline = true;
  element.preload = "auto";
  // Drawn to a canvas that is read back: the asset server's answer must not taint it.
  element.crossOrigin = "anonymous";
  let objectUrl: string | null = null;
  try {
    const loaded = nextEvent(element, "loadeddata", "load");
    if (typeof video === "string") element.src = video;
    else element.src = objectUrl = URL.createObjectURL(video);
    await loaded;

    const canvas = document.createElement("canvas");
    canvas.width = element.videoWidth;
    canvas.height = element.videoHeight;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Canvas 2D context unavailable");

    const positions = typeof positionsFor === "function" ? positionsFor(element.duration) : positionsFor;
    const files: File[] = [];
    for (const [index, position] of positions.entries()) {
      const time = frameTime(position, element.duration);
      if (Math.abs(element.currentTime - time) > SEEK_TOLERANCE_SECONDS) {
        const seeked = nextEvent(element, "seeked", "seek");
        element.currentTime = time;
        await seeked;
      }
      context.drawImage(element, 0, 0, canvas.width, canvas.height);
      const png = await encodePng(canvas);
      if (!png) throw new Error("Frame encode failed");
      files.push(new File([png], namer(index, time), { type: "image/png" }));
      onProgress?.(index + 1, positions.length);
    }
    return files;
  } finally {
    element.removeAttribute("src");
    element.load();
    if (objectUrl) URL.revokeObjectURL(objectUrl);
  }
}

export async function captureFrame(video: string | Blob, position: FramePosition, name = "frame.png"): Promise<File> {
  const [file] = await captureFrames(video, [position], () => name);
  return file;
}

// Where a frame or an image can be sent.
export type RouteTarget = "image-base" | "video-first-frame" | "video-last-frame" | "video-edit";
type LinkedTarget = Exclude<RouteTarget, "video-edit">;

export type RouteReceiver = (file: File) => void | Promise<void>;

// The view each target opens once its receiver has taken the file.
const TARGET_VIEWS: Record<LinkedTarget, ViewId> = {
  "image-base": "generate",
  "video-first-frame": "video-generate",
  "video-last-frame": "video-generate",
};

const receivers = new Map<LinkedTarget, RouteReceiver>();

// Links the stores that take routed files: the image workspace's original image, the video
// generation's first and last frame. A later link for a target replaces the earlier one.
export function linkRouteReceivers(links: Partial<Record<LinkedTarget, RouteReceiver>>): void {
  for (const [target, receiver] of Object.entries(links) as [LinkedTarget, RouteReceiver | undefined][]) {
    if (receiver) receivers.set(target, receiver);
    else receivers.delete(target);
  }
}

export async function routeFile(file: File, target: RouteTarget): Promise<void> {
  if (target === "video-edit") throw new Error("video-edit is routed by sendVideoToEdit, not routeFile");
  const receiver = receivers.get(target);
  if (!receiver) throw new Error(`Nothing receives ${target} files`);
  await receiver(file);
  useNavigationStore.getState().setActiveView(TARGET_VIEWS[target]);
}

// The name without its last extension: "clip.mp4" → "clip".
function baseName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export async function captureFrameAndRoute(
  video: string | Blob,
  videoName: string,
  position: FramePosition,
  target: RouteTarget,
): Promise<void> {
  const file = await captureFrame(video, position, `${baseName(videoName)}-${position}-frame.png`);
  await routeFile(file, target);
}

function imageType(name: string): string {
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  if (extension === "png") return "image/png";
  if (extension === "webp") return "image/webp";
  return "image/jpeg";
}

// A gallery image on disk, sent on as a file named by its last path component.
export async function routeGalleryFile(path: string, target: RouteTarget): Promise<void> {
  const bytes = await fs.readFile(path);
  const name = path.split(/[/\\]/).pop() || "image";
  await routeFile(new File([bytes as Uint8Array<ArrayBuffer>], name, { type: imageType(name) }), target);
}
