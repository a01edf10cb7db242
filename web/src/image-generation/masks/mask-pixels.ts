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

// A single-channel image, and for each row whether all its values are equal: a selection is
// mostly rows of nothing, which every later step then handles as a whole.
interface Plane {
  values: Float32Array;
  width: number;
  height: number;
  flatRows: Uint8Array;
}

// Working planes kept between picks on the same image, so that a click allocates (and leaves
// for the collector) only the mask it answers. Every step writes each value of its plane.
const scratch: Float32Array[] = [];
function scratch_plane(slot: number, length: number): Float32Array {
  const kept = scratch[slot];
  if (kept && kept.length === length) return kept;
  const made = new Float32Array(length);
  scratch[slot] = made;
  return made;
}

// Lets the working planes go, once no pick is coming.
export function release_pick_planes(): void {
  scratch.length = 0;
}

function row_flags(values: Float32Array, width: number, height: number): Uint8Array {
  const flags = new Uint8Array(height);
  for (let y = 0; y < height; y++) {
    const base = y * width;
    const first = values[base]!;
    let x = 1;
    while (x < width && values[base + x] === first) x++;
    flags[y] = x === width ? 1 : 0;
  }
  return flags;
}

// One value per pixel: 255 within 8 of the colour, 0 from 40 on, linear between.
function distance_plane(pixels: MaskPixels, colour: Rgb): Plane {
  const { data, width, height } = pixels;
  const values = scratch_plane(0, width * height);
  const flatRows = new Uint8Array(height);
  const full = FULL_DISTANCE * FULL_DISTANCE;
  const none = NONE_DISTANCE * NONE_DISTANCE;
  const span = NONE_DISTANCE - FULL_DISTANCE;
  for (let y = 0, p = 0; y < height; y++) {
    let flat = 1;
    let first = -1;
    for (let x = 0; x < width; x++, p++) {
      const i = p * 4;
      const dr = data[i]! - colour.r;
      const dg = data[i + 1]! - colour.g;
      const db = data[i + 2]! - colour.b;
      const squared = dr * dr + dg * dg + db * db;
      const value = squared <= full ? 255 : squared >= none ? 0 : Math.round(255 * (1 - (Math.sqrt(squared) - FULL_DISTANCE) / span));
      values[p] = value;
      if (x === 0) first = value;
      else if (value !== first) flat = 0;
    }
    flatRows[y] = flat;
  }
  return { values, width, height, flatRows };
}

// The 256 opaque greys as packed RGBA words (signed, so that every word is a small integer to the engine) in this machine's byte order.
const GREY_WORDS: Int32Array = (() => {
  const bytes = new Uint8ClampedArray(256 * 4);
  for (let v = 0; v < 256; v++) bytes.set([v, v, v, 255], v * 4);
  return new Int32Array(bytes.buffer);
})();

const grey_word = (value: number) => {
  const rounded = (value + 0.5) | 0;
  return GREY_WORDS[rounded > 255 ? 255 : rounded < 0 ? 0 : rounded]!;
};

// A plane as an opaque grey RGBA block, each value rounded.
function grey_pixels({ values, width, height, flatRows }: Plane): MaskPixels {
  const data = new Uint8ClampedArray(values.length * 4);
  const words = new Int32Array(data.buffer);
  for (let y = 0; y < height; y++) {
    const base = y * width;
    if (flatRows[y] === 1) {
      words.fill(grey_word(values[base]!), base, base + width);
      continue;
    }
    for (let p = base; p < base + width; p++) words[p] = grey_word(values[p]!);
  }
  return { data, width, height };
}

export function colour_distance_mask(pixels: MaskPixels, colour: Rgb): MaskPixels {
  return grey_pixels(distance_plane(pixels, colour));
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

// The pass along rows, the edge pixels repeated beyond the border. Where the whole window lies
// in one run of equal values the value stays as it is, which spares the sums over the flat
// areas a pass image is mostly made of.
function blur_rows(source: Float32Array, target: Float32Array, width: number, height: number, flatRows: Uint8Array): void {
  const r = BLUR_RADIUS;
  const kernel = BLUR_KERNEL;
  const last = width - 1;
  for (let y = 0, base = 0; y < height; y++, base += width) {
    if (flatRows[y] === 1) {
      target.fill(source[base]!, base, base + width);
      continue;
    }
    let start = 0;
    while (start < width) {
      const value = source[base + start]!;
      let end = start + 1;
      while (end < width && source[base + end] === value) end++;
      // Inside [lo, hi] the window sees only this run (the border repeats it beyond the edge).
      const lo = start === 0 ? 0 : start + r;
      const hi = end === width ? last : end - 1 - r;
      if (lo <= hi) target.fill(value, base + lo, base + hi + 1);
      for (let i = start; i < end; i++) {
        if (i === lo && lo <= hi) {
          i = hi;
          continue;
        }
        let sum = 0;
        for (let k = -r; k <= r; k++) {
          const j = i + k < 0 ? 0 : i + k > last ? last : i + k;
          sum += source[base + j]! * kernel[k + r]!;
        }
        target[base + i] = sum;
      }
      start = end;
    }
  }
}

function rows_equal(plane: Float32Array, width: number, a: number, b: number): boolean {
  const offsetA = a * width;
  const offsetB = b * width;
  for (let x = 0; x < width; x++) if (plane[offsetA + x] !== plane[offsetB + x]) return false;
  return true;
}

// The pass along columns, row by row so that memory is read in order; a row whose whole
// window holds rows equal to it is copied (and stays flat when it was). Answers which rows of
// the result are flat.
function blur_columns(source: Float32Array, target: Float32Array, width: number, height: number, flatRows: Uint8Array): Uint8Array {
  const r = BLUR_RADIUS;
  const kernel = BLUR_KERNEL;
  const flatOut = new Uint8Array(height);
  // sameAsNext[y]: row y equals row y + 1.
  const sameAsNext = new Uint8Array(height);
  for (let y = 0; y + 1 < height; y++) {
    const both = flatRows[y] === 1 && flatRows[y + 1] === 1;
    sameAsNext[y] = (both ? source[y * width] === source[(y + 1) * width] : rows_equal(source, width, y, y + 1)) ? 1 : 0;
  }
  for (let y = 0; y < height; y++) {
    const from = Math.max(0, y - r);
    const to = Math.min(height - 1, y + r);
    let flat = true;
    for (let row = from; row < to && flat; row++) flat = sameAsNext[row] === 1;
    const out = y * width;
    if (flat) {
      target.set(source.subarray(out, out + width), out);
      flatOut[y] = flatRows[y]!;
      continue;
    }
    target.fill(0, out, out + width);
    for (let k = -r; k <= r; k++) {
      const row = (y + k < 0 ? 0 : y + k >= height ? height - 1 : y + k) * width;
      const weight = kernel[k + r]!;
      for (let x = 0; x < width; x++) target[out + x]! += source[row + x]! * weight;
    }
  }
  return flatOut;
}

function blur_plane({ values, width, height, flatRows }: Plane): Plane {
  const across = scratch_plane(1, values.length);
  blur_rows(values, across, width, height, flatRows);
  const down = scratch_plane(2, values.length);
  return { values: down, width, height, flatRows: blur_columns(across, down, width, height, flatRows) };
}

// Each channel softened by a Gaussian of 1.5 px.
export function blur_mask(pixels: MaskPixels): MaskPixels {
  const { width, height, data } = pixels;
  const out = new Uint8ClampedArray(data.length);
  const plane = new Float32Array(width * height);
  for (let channel = 0; channel < 4; channel++) {
    for (let p = 0; p < plane.length; p++) plane[p] = data[p * 4 + channel]!;
    const blurred = blur_plane({ values: plane, width, height, flatRows: row_flags(plane, width, height) }).values;
    for (let p = 0; p < plane.length; p++) out[p * 4 + channel] = Math.round(blurred[p]!);
  }
  return { data: out, width, height };
}

// The soft mask of the colour region under (x, y), in image pixels.
export function colour_region_mask(pixels: MaskPixels, x: number, y: number): MaskPixels {
  const colour = sample_pixel_colour(pixels, x, y);
  return grey_pixels(blur_plane(distance_plane(pixels, colour)));
}
