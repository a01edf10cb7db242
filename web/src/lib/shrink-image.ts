// Bounds an image's long edge before it is sent on: a larger image is re-encoded as WebP at
// that long edge. The page's canvas cannot write WebP here, so the pixels are encoded by the
// native WebP helper.

import { encodeWebp } from "@/platform/image";

const WEBP_QUALITY = 0.85;

// The size of a width × height image whose long edge becomes `limit`; the other side is
// rounded and at least 1.
export function long_edge_size(width: number, height: number, limit: number): { width: number; height: number } {
  const scale = limit / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// "photo.jpeg" → "photo.webp"; a name without an extension gets one.
export function webp_name(name: string): string {
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}.webp`;
}

// The same file when its long edge is at most `limit`, else a WebP of it whose long edge is
// `limit`. Rejects when the file cannot be decoded as an image. The decoded image (gigabytes
// for a huge one) and the canvas are let go once the pixels are read, before the encode makes
// its own copies of them.
export async function shrink_image_long_edge(file: File, limit: number): Promise<File> {
  const pixels = await shrunk_pixels(file, limit);
  if (!pixels) return file;
  const webp = await encodeWebp(pixels, WEBP_QUALITY * 100);
  return new File([webp as Uint8Array<ArrayBuffer>], webp_name(file.name), { type: "image/webp" });
}

async function shrunk_pixels(file: File, limit: number): Promise<ImageData | null> {
  const bitmap = await createImageBitmap(file);
  const canvas = document.createElement("canvas");
  try {
    if (Math.max(bitmap.width, bitmap.height) <= limit) return null;
    const { width, height } = long_edge_size(bitmap.width, bitmap.height, limit);
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Canvas 2D context unavailable");
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, width, height);
    return context.getImageData(0, 0, width, height);
  } finally {
    bitmap.close();
    canvas.width = 0;
    canvas.height = 0;
  }
}
