// Grey object masks as RGBA pixel blocks: decoded from their PNG files, united (the per-pixel
// maximum, so overlapping objects never add up), encoded again, and tinted for the selection
// preview drawn over the source.

import { base64_to_png_file } from "./tool-io";

export interface MaskPixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

// The selection's colour in the preview.
export const SELECTION_TINT = { r: 16, g: 185, b: 129 } as const;
const DEFAULT_TINT_ALPHA = 0.55;

function canvas_of(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Canvas 2D context unavailable");
  return { canvas, context };
}

function canvas_png(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

export async function decode_mask_file(file: Blob): Promise<MaskPixels> {
  const bitmap = await createImageBitmap(file);
  try {
    const { context } = canvas_of(bitmap.width, bitmap.height);
    context.drawImage(bitmap, 0, 0);
    const image = context.getImageData(0, 0, bitmap.width, bitmap.height);
    return { data: image.data, width: image.width, height: image.height };
  } finally {
    bitmap.close();
  }
}

// Writes into target the union of the two grey masks: where the source's red is higher, the
// target's red, green and blue take it. Alpha is left as it is.
export function merge_mask_into(target: MaskPixels, source: MaskPixels): void {
  if (target.width !== source.width || target.height !== source.height) {
    throw new Error(`mask size mismatch: ${source.width}x${source.height} cannot merge into ${target.width}x${target.height}`);
  }
  const t = target.data;
  const s = source.data;
  for (let i = 0; i < t.length; i += 4) {
    const red = s[i]!;
    if (red > t[i]!) {
      t[i] = red;
      t[i + 1] = red;
      t[i + 2] = red;
    }
  }
}

export async function mergeMaskFiles(files: readonly Blob[]): Promise<MaskPixels> {
  if (files.length === 0) throw new Error("mergeMaskFiles: nothing to merge");
  const [first, ...rest] = files;
  const target = await decode_mask_file(first!);
  for (const file of rest) merge_mask_into(target, await decode_mask_file(file));
  return target;
}

export async function encode_mask_png(pixels: MaskPixels, name: string): Promise<File> {
  const { canvas, context } = canvas_of(pixels.width, pixels.height);
  context.putImageData(new ImageData(new Uint8ClampedArray(pixels.data), pixels.width, pixels.height), 0, 0);
  const blob = await canvas_png(canvas);
  if (!blob) throw new Error("mask encode failed");
  return new File([blob], name, { type: "image/png" });
}

// The colour everywhere, as opaque as the mask is bright.
export function tint_mask(
  pixels: MaskPixels,
  colour: { r: number; g: number; b: number },
  alphaFactor = DEFAULT_TINT_ALPHA,
): MaskPixels {
  // One packed pixel per mask value, in this machine's byte order: a 4K selection is then one
  // word written per pixel, fast enough to follow clicks.
  const table = new Uint8ClampedArray(256 * 4);
  for (let v = 0; v < 256; v++) table.set([colour.r, colour.g, colour.b, Math.round(v * alphaFactor)], v * 4);
  const words = new Int32Array(table.buffer);
  const out = new Uint8ClampedArray(pixels.data.length);
  const outWords = new Int32Array(out.buffer);
  const data = pixels.data;
  for (let p = 0; p < outWords.length; p++) outWords[p] = words[data[p * 4]!]!;
  return { data: out, width: pixels.width, height: pixels.height };
}

// The source with the union of the masks tinted over it, as an object URL of a PNG. The
// caller revokes it.
export async function build_selection_preview(source: Blob, masks: readonly string[]): Promise<string> {
  const bitmap = await createImageBitmap(source);
  let canvas: HTMLCanvasElement;
  try {
    const made = canvas_of(bitmap.width, bitmap.height);
    canvas = made.canvas;
    made.context.drawImage(bitmap, 0, 0);
    if (masks.length > 0) {
      const union = await mergeMaskFiles(masks.map((mask, i) => base64_to_png_file(mask, `sel${i}.png`)));
      const tinted = tint_mask(union, SELECTION_TINT, DEFAULT_TINT_ALPHA);
      const layer = canvas_of(tinted.width, tinted.height);
      layer.context.putImageData(new ImageData(new Uint8ClampedArray(tinted.data), tinted.width, tinted.height), 0, 0);
      made.context.drawImage(layer.canvas, 0, 0, bitmap.width, bitmap.height);
    }
  } finally {
    bitmap.close();
  }
  const blob = await canvas_png(canvas);
  if (!blob) throw new Error("preview encode failed");
  return URL.createObjectURL(blob);
}
