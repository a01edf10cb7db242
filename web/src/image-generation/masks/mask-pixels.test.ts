import { describe, expect, it } from "vitest";
import type { MaskPixels } from "@/local-ai";
import {
  blur_mask,
  brush_diameter,
  client_to_canvas_point,
  colour_distance_mask,
  colour_region_mask,
  mask_overlay_pixels,
  pixels_have_paint,
  sample_pixel_colour,
} from "./mask-pixels";

function block(width: number, height: number, colourAt: (x: number, y: number) => [number, number, number, number?]): MaskPixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b, a = 255] = colourAt(x, y);
      data.set([r, g, b, a], (y * width + x) * 4);
    }
  return { data, width, height };
}

const red = (pixels: MaskPixels, x: number, y: number) => pixels.data[(y * pixels.width + x) * 4]!;

describe("client_to_canvas_point", () => {
  const rect = { left: 100, top: 50, width: 200, height: 100 };
  it.each([
    [200, 100, { x: 400, y: 300 }],
    [100, 50, { x: 0, y: 0 }],
    [300, 150, { x: 800, y: 600 }],
    [40, 400, { x: 0, y: 600 }],
    [900, -20, { x: 800, y: 0 }],
  ])("maps (%d, %d) onto an 800 × 600 canvas", (clientX, clientY, expected) => {
    expect(client_to_canvas_point(clientX, clientY, rect, 800, 600)).toEqual(expected);
  });
});

describe("brush_diameter", () => {
  it.each([
    [1, 4000, 10],
    [100, 4000, 320],
    [28, 1000, 1000 * (0.0025 + (27 / 99) * 0.0775)],
    [0, 4000, 10],
    [250, 4000, 320],
    [1, 100, 1],
  ])("size %d on a long side of %d", (size, longSide, expected) => {
    expect(brush_diameter(longSide, size)).toBeCloseTo(expected, 9);
  });

  it("the default size is about 2.36 % of the long side", () => {
    expect(brush_diameter(10_000, 28) / 10_000).toBeCloseTo(0.0236, 4);
  });
});

describe("mask_overlay_pixels", () => {
  it("colours every pixel and makes it as opaque as it was bright, at 48 %", () => {
    const rgba = new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 128, 10, 200, 30, 255]);
    mask_overlay_pixels(rgba);
    const alphas = [3, 7, 11, 15, 19].map((i) => rgba[i]);
    expect(alphas).toEqual([122, 0, 61, Math.round(255 * (128 / 255) * 0.48), 96]);
    for (let i = 0; i < rgba.length; i += 4) expect([rgba[i], rgba[i + 1], rgba[i + 2]]).toEqual([1, 210, 142]);
  });
});

describe("pixels_have_paint", () => {
  it.each([
    [[0, 0, 0, 255, 0, 0, 0, 255], false],
    [[0, 255, 255, 255], false],
    [[0, 0, 0, 255, 1, 0, 0, 255], true],
  ])("%j → %s", (values, expected) => {
    expect(pixels_have_paint(new Uint8ClampedArray(values))).toBe(expected);
  });
});

describe("sample_pixel_colour", () => {
  const pixels = block(3, 2, (x, y) => [x * 10, y * 10, 7]);
  it.each([
    [1.9, 0.2, { r: 10, g: 0, b: 7 }],
    [-5, 1, { r: 0, g: 10, b: 7 }],
    [99, 99, { r: 20, g: 10, b: 7 }],
  ])("at (%d, %d)", (x, y, expected) => {
    expect(sample_pixel_colour(pixels, x, y)).toEqual(expected);
  });
});

describe("colour_distance_mask", () => {
  // One pixel per distance along the red axis from the colour (100, 100, 100).
  it.each([
    [0, 255],
    [8, 255],
    [24, 128],
    [39, Math.round(255 * (1 - 31 / 32))],
    [40, 0],
    [90, 0],
  ])("distance %d gives %d", (distance, value) => {
    const pixels = block(1, 1, () => [100 + distance, 100, 100]);
    const mask = colour_distance_mask(pixels, { r: 100, g: 100, b: 100 });
    expect(Array.from(mask.data)).toEqual([value, value, value, 255]);
  });

  it("measures the distance over all three channels", () => {
    // (12, 12, 12) away: √432 ≈ 20.78 → 255 × (1 − 12.78 / 32).
    const mask = colour_distance_mask(block(1, 1, () => [112, 88, 112]), { r: 100, g: 100, b: 100 });
    expect(mask.data[0]).toBe(Math.round(255 * (1 - (Math.sqrt(432) - 8) / 32)));
  });
});

describe("blur_mask", () => {
  it("spreads a single white pixel symmetrically and keeps its sum", () => {
    const size = 21;
    const pixels = block(size, size, (x, y) => (x === 10 && y === 10 ? [255, 255, 255] : [0, 0, 0]));
    const blurred = blur_mask(pixels);
    const at = (x: number, y: number) => red(blurred, x, y);
    expect(at(10, 10)).toBeGreaterThan(at(11, 10));
    expect(at(11, 10)).toBeGreaterThan(at(12, 10));
    for (let d = 1; d <= 6; d++) {
      expect(at(10 - d, 10)).toBe(at(10 + d, 10));
      expect(at(10, 10 - d)).toBe(at(10, 10 + d));
      expect(at(10 + d, 10)).toBe(at(10, 10 + d));
    }
    expect(at(0, 0)).toBe(0);
    let sum = 0;
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) sum += at(x, y);
    // Each of the 121 reached pixels may be rounded by half a step either way.
    expect(Math.abs(sum - 255)).toBeLessThanOrEqual(121 * 0.5);
    // The 1.5 px Gaussian: the centre keeps 1 / (2π σ²) ≈ 7.07 % of the value.
    expect(at(10, 10)).toBe(Math.round(255 * 0.0707));
    // Opaque stays opaque.
    for (let i = 3; i < blurred.data.length; i += 4) expect(blurred.data[i]).toBe(255);
  });

  it("matches a direct two-dimensional Gaussian sum on runs of every length", () => {
    // Rows of runs of 1 to 13 pixels: the skip over flat runs must never change a value.
    const width = 40;
    const height = 9;
    const pixels = block(width, height, (x, y) => {
      const run = Math.floor(Math.sqrt(2 * (x + y * 3)));
      return run % 2 === 0 ? [255, 255, 255] : [(run * 37) % 256, 0, 0];
    });
    const blurred = blur_mask(pixels);
    const weight = (k: number) => Math.exp(-(k * k) / 4.5);
    let norm = 0;
    for (let k = -5; k <= 5; k++) norm += weight(k);
    const clampTo = (v: number, n: number) => Math.min(n - 1, Math.max(0, v));
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        let sum = 0;
        for (let dy = -5; dy <= 5; dy++)
          for (let dx = -5; dx <= 5; dx++) sum += red(pixels, clampTo(x + dx, width), clampTo(y + dy, height)) * weight(dx) * weight(dy);
        expect(Math.abs(red(blurred, x, y) - sum / (norm * norm))).toBeLessThanOrEqual(0.5001);
      }
  });

  it("leaves flat areas and their edges at the border unchanged", () => {
    const pixels = block(16, 12, (x) => (x < 8 ? [255, 255, 255] : [0, 0, 0]));
    const blurred = blur_mask(pixels);
    for (const y of [0, 5, 11]) {
      expect(red(blurred, 0, y)).toBe(255);
      expect(red(blurred, 15, y)).toBe(0);
      expect(red(blurred, 7, y)).toBeLessThan(255);
      expect(red(blurred, 8, y)).toBeGreaterThan(0);
      expect(red(blurred, 7, y) + red(blurred, 8, y)).toBeCloseTo(255, -0.5);
    }
  });
});

describe("colour_region_mask", () => {
  // Three flat regions: red on the left, green in the middle, blue on the right.
  const pass = block(30, 10, (x) => (x < 10 ? [200, 20, 20] : x < 20 ? [20, 200, 20] : [20, 20, 200]));
  it("selects the clicked region and softens its edges", () => {
    const mask = colour_region_mask(pass, 15.7, 4.2);
    expect(red(mask, 15, 5)).toBe(255);
    expect(red(mask, 2, 5)).toBe(0);
    expect(red(mask, 27, 5)).toBe(0);
    expect(red(mask, 10, 5)).toBeLessThan(255);
    expect(red(mask, 9, 5)).toBeGreaterThan(0);
  });

  it("equals the blurred distance mask of the clicked colour", () => {
    const mask = colour_region_mask(pass, 3, 3);
    const expected = blur_mask(colour_distance_mask(pass, sample_pixel_colour(pass, 3, 3)));
    expect(Array.from(mask.data)).toEqual(Array.from(expected.data));
  });
});
