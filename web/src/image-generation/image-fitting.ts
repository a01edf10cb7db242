// Fitting input images to what a job or a store accepts: a bounded long edge and a bounded
// file size, re-encoded as WebP. The page's canvas writes PNG when asked for WebP here, so the
// pixels are encoded by the native WebP helper.

import { encodeWebp } from "@/platform/image";
import { read_stored_size } from "@/lib/image-header";
import { long_edge_size, shrink_image_long_edge, webp_name } from "@/lib/shrink-image";

export const DEFAULT_MAX_BYTES = 512_000;
const MIN_LONG_EDGE = 256;
// Quality in percent: 85, then down in steps of 10, never below 50.
const FIRST_QUALITY = 85;
const LOWEST_QUALITY = 50;
const QUALITY_STEP = 10;

// Encodes the source scaled to long edge L at the quality (percent).
export type EncodeAt = (longEdge: number, quality: number) => Promise<Uint8Array>;

// The search for the largest, best encoding within `maxBytes`: at each long edge the quality
// goes down until the file fits (or stops shrinking), then the long edge goes down by a
// quarter, not below 256. The last encoding is the answer, even when it is still too large.
export async function fit_encoding(sourceLongEdge: number, maxLongEdge: number, maxBytes: number, encodeAt: EncodeAt): Promise<Uint8Array> {
  let edge = Math.min(maxLongEdge, sourceLongEdge);
  for (;;) {
    let quality = FIRST_QUALITY;
    let bytes = await encodeAt(edge, quality);
    while (bytes.length > maxBytes && quality > LOWEST_QUALITY) {
      quality = Math.max(LOWEST_QUALITY, quality - QUALITY_STEP);
      const lower = await encodeAt(edge, quality);
      if (lower.length >= bytes.length) break;
      bytes = lower;
    }
    if (bytes.length <= maxBytes || edge <= MIN_LONG_EDGE) return bytes;
    const next = Math.max(MIN_LONG_EDGE, Math.floor(0.75 * edge));
    if (next === edge) return bytes;
    edge = next;
  }
}

// Decodes an input image. This webview's decoder also takes videos (their first frame), so a
// file typed as anything but an image is refused before it is decoded; an untyped file is
// left to the decoder.
export function decode_input_image(file: Blob): Promise<ImageBitmap> {
  if (file.type !== "" && !file.type.toLowerCase().startsWith("image/")) {
    return Promise.reject(new Error(`Not an image: ${file.type}`));
  }
  return createImageBitmap(file);
}

// The file re-encoded as WebP with its long edge at most `maxLongEdge` and, where quality and
// size allow, at most `maxBytes` bytes.
export async function encode_webp_fitted(file: Blob & { name?: string }, maxLongEdge: number, maxBytes = DEFAULT_MAX_BYTES): Promise<File> {
  const bitmap = await decode_input_image(file);
  try {
    const sourceEdge = Math.max(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    const encodeAt: EncodeAt = async (edge, quality) => {
      const { width, height } = long_edge_size(bitmap.width, bitmap.height, edge);
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("Canvas 2D context unavailable");
      const shrinking = edge < sourceEdge;
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = shrinking ? "high" : "low";
      context.clearRect(0, 0, width, height);
      context.drawImage(bitmap, 0, 0, width, height);
      const pixels = context.getImageData(0, 0, width, height);
      try {
        return await encodeWebp({ data: pixels.data, width, height }, quality);
      } catch (error) {
        throw new Error("WebP encode failed", { cause: error });
      }
    };
    const bytes = await fit_encoding(sourceEdge, maxLongEdge, maxBytes, encodeAt);
    return new File([bytes as Uint8Array<ArrayBuffer>], webp_name(file.name ?? "image"), { type: "image/webp" });
  } finally {
    bitmap.close();
  }
}

// Without a byte limit the first encoding at the long edge fits, so this is the one shrink.
export function shrink_to_long_edge(file: File, limit: number): Promise<File> {
  if (!(limit > 0)) return Promise.resolve(file);
  return shrink_image_long_edge(file, limit);
}

// Read from the file's header where its type has one the reader knows, so that a huge image is
// not decoded just to learn its size; other types are decoded. A header's size is as stored (a
// rotated JPEG's sides swapped), which the area and long-edge limits below do not mind.
export async function image_dimensions(file: Blob): Promise<{ width: number; height: number }> {
  const { width, height } = (await read_stored_size(file)) ?? (await decoded_dimensions(file));
  if (!(width > 0) || !(height > 0)) throw new Error("Invalid image dimensions");
  return { width, height };
}

async function decoded_dimensions(file: Blob): Promise<{ width: number; height: number }> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch (error) {
    throw new Error("Could not read image dimensions", { cause: error });
  }
  const { width, height } = bitmap;
  bitmap.close();
  return { width, height };
}

// The long edge at which a width × height image holds at most `megapixels`, or undefined when
// it already does.
export function megapixel_long_edge(width: number, height: number, megapixels: number): number | undefined {
  const area = width * height;
  if (!(megapixels > 0) || area <= megapixels * 1_000_000) return undefined;
  return Math.max(1, Math.floor(Math.max(width, height) * Math.sqrt((megapixels * 1_000_000) / area)));
}

export async function fit_image_to_megapixels(file: File, megapixels: number | undefined): Promise<File> {
  if (!(megapixels !== undefined && megapixels > 0)) return file;
  const { width, height } = await image_dimensions(file);
  const edge = megapixel_long_edge(width, height, megapixels);
  return edge === undefined ? file : encode_webp_fitted(file, edge);
}

export async function fit_image_to_bytes(file: File, bytes: number | undefined): Promise<File> {
  if (bytes === undefined || !(bytes > 0) || file.size <= bytes) return file;
  const { width, height } = await image_dimensions(file);
  return encode_webp_fitted(file, Math.max(width, height), bytes);
}

export async function fit_image_to_model(file: File, limits: { maxInputMegapixels?: number; maxInputBytes?: number }): Promise<File> {
  return fit_image_to_bytes(await fit_image_to_megapixels(file, limits.maxInputMegapixels ?? 0), limits.maxInputBytes);
}

// Megapixels per file and cap, as the job will send them. A failed measurement is not kept,
// so the next measurement tries that file again.
const measured = new WeakMap<File, Map<number, Promise<number>>>();

function measureOne(file: File, cap: number): Promise<number> {
  let byCap = measured.get(file);
  if (!byCap) {
    byCap = new Map();
    measured.set(file, byCap);
  }
  const known = byCap.get(cap);
  if (known) return known;
  const entry = (async () => {
    const fitted = await fit_image_to_megapixels(file, cap);
    const { width, height } = await image_dimensions(fitted);
    return (width * height) / 1_000_000;
  })();
  byCap.set(cap, entry);
  entry.catch(() => byCap.delete(cap));
  return entry;
}

export async function measure_input_megapixels(files: readonly File[], cap: number): Promise<number> {
  const each = await Promise.all(files.map((file) => measureOne(file, cap)));
  return each.reduce((sum, value) => sum + value, 0);
}

export const IMAGE_FITTING = {
  fitToMegapixels: fit_image_to_megapixels,
  fitToModel: fit_image_to_model,
  shrinkToLongEdge: shrink_to_long_edge,
  measure: image_dimensions,
};
