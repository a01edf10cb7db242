// The pixel work behind the mask tools, on plain RGBA blocks so that it runs the same in a
// test and in the page: pointer mapping, brush size, the painter's overlay colouring, the
// paint check, and the colour-region pick of a Material ID pass (a distance mask, softened by
// a Gaussian blur of 1.5 px computed here, since this webview's canvas ignores `filter`).

import type { MaskPixels } from "@/local-ai";

export interface Point {
  x: number;
  y: number;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// A pointer position over the displayed canvas in the canvas's own pixels, kept inside it.
export function client_to_canvas_point(
  clientX: number,
  clientY: number,
  rect: { left: number; top: number; width: number; height: number },
  width: number,
  height: number,
): Point {
  return {
    x: clamp(((clientX - rect.left) / rect.width) * width, 0, width),
    y: clamp(((clientY - rect.top) / rect.height) * height, 0, height),
  };
}

// The brush in image pixels for the size slider (1..100): from 0.25 % of the image's long
// side at 1 to 8 % at 100, never below one pixel.
export function brush_diameter(longSide: number, size: number): number {
  const s = clamp(size, 1, 100);
  return Math.max(1, longSide * (0.0025 + ((s - 1) / 99) * 0.0775));
}

export const OVERLAY_RGB: Rgb = { r: 1, g: 210, b: 142 };
const OVERLAY_ALPHA = 0.48;

// In place: every pixel becomes the overlay colour, as opaque as it was bright (at 48 %).
export function mask_overlay_pixels(rgba: Uint8ClampedArray): Uint8ClampedArray {
  for (let i = 0; i < rgba.length; i += 4) {
    const bright = Math.max(rgba[i]!, rgba[i + 1]!, rgba[i + 2]!);
    const alpha = Math.round(bright * (rgba[i + 3]! / 255) * OVERLAY_ALPHA);
    rgba[i] = OVERLAY_RGB.r;
    rgba[i + 1] = OVERLAY_RGB.g;
    rgba[i + 2] = OVERLAY_RGB.b;
    rgba[i + 3] = alpha;
  }
  return rgba;
}

// Whether any pixel's red is above 0: on a mask canvas, whether anything is selected.
export function pixels_have_paint(rgba: Uint8ClampedArray): boolean {
  for (let i = 0; i < rgba.length; i += 4) if (rgba[i]! > 0) return true;
  return false;
}

export function sample_pixel_colour(pixels: MaskPixels, x: number, y: number): Rgb {
  const px = clamp(Math.floor(x), 0, pixels.width - 1);
  const py = clamp(Math.floor(y), 0, pixels.height - 1);
  const i = (py * pixels.width + px) * 4;
  return { r: pixels.data[i]!, g: pixels.data[i + 1]!, b: pixels.data[i + 2]! };
}

const FULL_DISTANCE = 8;
const NONE_DISTANCE = 40;

// One value per pixel: 255 within 8 of the colour, 0 from 40 on, linear between.
function distance_plane(pixels: MaskPixels, colour: Rgb): Float32Array {
  const { data } = pixels;
  const plane = new Float32Array(pixels.width * pixels.height);
  const full = FULL_DISTANCE * FULL_DISTANCE;
  const none = NONE_DISTANCE * NONE_DISTANCE;
  const span = NONE_DISTANCE - FULL_DISTANCE;
  for (let p = 0, i = 0; p < plane.length; p++, i += 4) {
    const dr = data[i]! - colour.r;
    const dg = data[i + 1]! - colour.g;
    const db = data[i + 2]! - colour.b;
    const squared = dr * dr + dg * dg + db * db;
    if (squared <= full) plane[p] = 255;
    else if (squared < none) plane[p] = Math.round(255 * (1 - (Math.sqrt(squared) - FULL_DISTANCE) / span));
  }
  return plane;
}

// A plane as an opaque grey RGBA block.
function grey_pixels(plane: Float32Array, width: number, height: number): MaskPixels {
  const data = new Uint8ClampedArray(plane.length * 4);
  for (let p = 0, i = 0; p < plane.length; p++, i += 4) {
    const value = plane[p]!;
    data[i] = value;
    data[i + 1] = value;
    data[i + 2] = value;
    data[i + 3] = 255;
  }
  return { data, width, height };
}

export function colour_distance_mask(pixels: MaskPixels, colour: Rgb): MaskPixels {
  return grey_pixels(distance_plane(pixels, colour), pixels.width, pixels.height);
}

const BLUR_SIGMA = 1.5;
const BLUR_RADIUS = Math.ceil(3 * BLUR_SIGMA);

const BLUR_KERNEL: Float32Array = (() => {
  const kernel = new Float32Array(2 * BLUR_RADIUS + 1);
  let sum = 0;
  for (let k = -BLUR_RADIUS; k <= BLUR_RADIUS; k++) {
    const weight = Math.exp(-(k * k) / (2 * BLUR_SIGMA * BLUR_SIGMA));
    kernel[k + BLUR_RADIUS] = weight;
    sum += weight;
  }
  for (let k = 0; k < kernel.length; k++) kernel[k]! /= sum;
  return kernel;
})();

// One pass of the separable Gaussian along rows (step 1) or columns (step = width), the edge
// pixels repeated beyond the border. Where the whole window lies in one run of equal values
// the value stays as it is, which spares the sums over the flat areas a pass image is mostly
// made of.
function blur_pass(source: Float32Array, target: Float32Array, lines: number, length: number, lineStep: number, step: number): void {
  const r = BLUR_RADIUS;
  const kernel = BLUR_KERNEL;
  for (let line = 0; line < lines; line++) {
    const base = line * lineStep;
    let start = 0;
    while (start < length) {
      const value = source[base + start * step]!;
      let end = start + 1;
      while (end < length && source[base + end * step] === value) end++;
      for (let i = start; i < end; i++) {
        if (start <= Math.max(0, i - r) && end - 1 >= Math.min(length - 1, i + r)) {
          target[base + i * step] = value;
          continue;
        }
        let sum = 0;
        for (let k = -r; k <= r; k++) {
          const j = i + k < 0 ? 0 : i + k >= length ? length - 1 : i + k;
          sum += source[base + j * step]! * kernel[k + r]!;
        }
        target[base + i * step] = sum;
      }
      start = end;
    }
  }
}

function blur_plane(plane: Float32Array, width: number, height: number): Float32Array {
  const across = new Float32Array(plane.length);
  blur_pass(plane, across, height, width, width, 1);
  const down = new Float32Array(plane.length);
  blur_pass(across, down, width, height, 1, width);
  return down;
}

// Each channel softened by a Gaussian of 1.5 px.
export function blur_mask(pixels: MaskPixels): MaskPixels {
  const { width, height, data } = pixels;
  const out = new Uint8ClampedArray(data.length);
  const plane = new Float32Array(width * height);
  for (let channel = 0; channel < 4; channel++) {
    for (let p = 0; p < plane.length; p++) plane[p] = data[p * 4 + channel]!;
    const blurred = blur_plane(plane, width, height);
    for (let p = 0; p < plane.length; p++) out[p * 4 + channel] = Math.round(blurred[p]!);
  }
  return { data: out, width, height };
}

// The soft mask of the colour region under (x, y), in image pixels.
export function colour_region_mask(pixels: MaskPixels, x: number, y: number): MaskPixels {
  const colour = sample_pixel_colour(pixels, x, y);
  const blurred = blur_plane(distance_plane(pixels, colour), pixels.width, pixels.height);
  for (let p = 0; p < blurred.length; p++) blurred[p] = Math.round(blurred[p]!);
  return grey_pixels(blurred, pixels.width, pixels.height);
}
