import { afterEach, describe, expect, it, vi } from "vitest";
import { long_edge_size } from "@/lib/shrink-image";
import { decode_input_image, encode_webp_fitted, fit_encoding, megapixel_long_edge } from "./image-fitting";

// An encoder whose output size is given by a function of (long edge, quality); it records the
// calls in order.
function scripted(size: (edge: number, quality: number) => number) {
  const calls: [number, number][] = [];
  const encode = async (edge: number, quality: number) => {
    calls.push([edge, quality]);
    return new Uint8Array(size(edge, quality));
  };
  return { calls, encode };
}

describe("fit_encoding", () => {
  it("walks every quality at every long edge down to 256 when nothing fits, and returns the last", async () => {
    const { calls, encode } = scripted((edge, quality) => edge * 10 + quality);
    const bytes = await fit_encoding(1024, 1024, 100, encode);
    const qualities = [85, 75, 65, 55, 50];
    const edges = [1024, 768, 576, 432, 324, 256];
    expect(calls).toEqual(edges.flatMap((edge) => qualities.map((q) => [edge, q])));
    expect(bytes.length).toBe(256 * 10 + 50);
  });

  it("stops at the first quality that fits", async () => {
    const { calls, encode } = scripted((_edge, quality) => ({ 85: 900, 75: 700, 65: 400 })[quality] ?? 300);
    const bytes = await fit_encoding(4000, 1024, 512, encode);
    expect(calls).toEqual([
      [1024, 85],
      [1024, 75],
      [1024, 65],
    ]);
    expect(bytes.length).toBe(400);
  });

  it("leaves the quality steps when one no longer shrinks the file, then lowers the long edge", async () => {
    const { calls, encode } = scripted((edge, quality) => (quality === 85 ? edge * 2 : edge * 2 - 1 - (quality === 75 ? 0 : -5)));
    // At each edge: 85 → 2L, 75 → 2L−1 (smaller), 65 → 2L+4 (larger): stop, go to the next edge.
    const bytes = await fit_encoding(600, 600, 1000, encode);
    expect(calls).toEqual([
      [600, 85],
      [600, 75],
      [600, 65],
      [450, 85],
    ]);
    expect(bytes.length).toBe(900);
  });

  it("starts at the smaller of the limit and the image's long edge", async () => {
    for (const [source, limit, first] of [
      [6000, 1024, 1024],
      [6000, 2048, 2048],
      [800, 2048, 800],
    ]) {
      const { calls, encode } = scripted(() => 1);
      await fit_encoding(source, limit, 512_000, encode);
      expect(calls).toEqual([[first, 85]]);
    }
    expect(long_edge_size(6000, 4000, 1024)).toEqual({ width: 1024, height: 683 });
    expect(long_edge_size(6000, 4000, 2048)).toEqual({ width: 2048, height: 1365 });
  });

  it("stops at once when a small image cannot shrink below 256", async () => {
    const { calls, encode } = scripted((_edge, quality) => 10_000 + quality);
    await fit_encoding(200, 1024, 10, encode);
    expect(calls.map(([edge]) => edge)).toEqual([200, 200, 200, 200, 200]);
  });
});

describe("megapixel_long_edge", () => {
  it.each([
    [1920, 1080, 1, 1333],
    [1000, 1000, 1, undefined],
    [1920, 1080, 0, undefined],
    [6000, 4000, 4, 2449],
  ])("%i × %i at %s MP → %s", (width, height, megapixels, edge) => {
    expect(megapixel_long_edge(width, height, megapixels)).toBe(edge);
  });
});

describe("decode_input_image", () => {
  afterEach(() => vi.unstubAllGlobals());

  // The webview's decoder answers a video with its first frame; such a file is no input image.
  it("refuses files typed as anything but an image before decoding, and decodes the rest", async () => {
    const frame = { width: 160, height: 120, close: () => undefined } as ImageBitmap;
    const decode = vi.fn(async () => frame);
    vi.stubGlobal("createImageBitmap", decode);
    for (const file of [new File(["x"], "clip.mp4", { type: "video/mp4" }), new File(["x"], "notes.txt", { type: "text/plain" })]) {
      await expect(decode_input_image(file)).rejects.toThrow(`Not an image: ${file.type}`);
      await expect(encode_webp_fitted(file, 2048)).rejects.toThrow("Not an image");
    }
    expect(decode).not.toHaveBeenCalled();
    for (const file of [new File(["x"], "a.png", { type: "image/png" }), new File(["x"], "b.HEIC", { type: "IMAGE/HEIC" }), new File(["x"], "untyped")]) {
      await expect(decode_input_image(file)).resolves.toBe(frame);
    }
    expect(decode).toHaveBeenCalledTimes(3);
  });
});
