// Results into the gallery folder through the program's save commands. Images are written
// as PNG re-encoded by a canvas, so whatever the provider sent, the file the native side
// embeds the metadata into is a plain RGBA PNG.

import { bytesToBase64 } from "@/platform/base64";
import { save_generation_image, save_generation_video } from "@/platform/commands";
import { UnreadableResultError } from "./errors";
import type { JobMetadata } from "./job-records";
import { video_frame_metadata } from "./metadata";

// Raised on the window after a result was added to the gallery, so the gallery reloads.
export const GALLERY_CHANGED_EVENT = "korvane:gallery-changed";

export function notify_gallery_changed(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(GALLERY_CHANGED_EVENT));
}

export async function blob_to_base64(blob: Blob): Promise<string> {
  return bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
}

// A blob the webview cannot decode as an image fails with UnreadableResultError.
export async function reencode_png_base64(image: Blob): Promise<string> {
  const bitmap = await createImageBitmap(image).catch((error: unknown) => {
    throw new UnreadableResultError(error);
  });
  try {
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Canvas 2D context unavailable");
    context.drawImage(bitmap, 0, 0);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!png) throw new Error("PNG encode failed");
    return blob_to_base64(png);
  } finally {
    bitmap.close();
  }
}

export async function save_image_result(folder: string, image: Blob, metadata: JobMetadata): Promise<string> {
  const pngBase64 = await reencode_png_base64(image);
  const path = await save_generation_image({ folder, pngBase64, metadataJson: JSON.stringify(metadata) });
  notify_gallery_changed();
  return path;
}

// The file name's last dot-separated part in lower case; "mp4" when it has none.
export function video_extension_of(name: string): string {
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  return extension === "" ? "mp4" : extension;
}

export async function save_video_result(folder: string, video: File, metadata: JobMetadata): Promise<string> {
  const path = await save_generation_video({
    folder,
    videoBase64: await blob_to_base64(video),
    metadataJson: JSON.stringify(metadata),
    extension: video_extension_of(video.name),
  });
  notify_gallery_changed();
  return path;
}

// A frame taken from a video, saved as a gallery image with the video-frame record. Unlike
// a result, it raises no gallery event.
export async function save_video_frame(folder: string, frame: Blob, timeSeconds: number): Promise<string> {
  const pngBase64 = await reencode_png_base64(frame);
  return save_generation_image({ folder, pngBase64, metadataJson: JSON.stringify(video_frame_metadata(timeSeconds)) });
}
