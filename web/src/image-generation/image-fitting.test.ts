import { afterEach, describe, expect, it, vi } from "vitest";
import { build_3d_job_form } from "@/generation";
import { long_edge_size } from "@/lib/shrink-image";
import { encodeWebp } from "@/platform/image";
import { IMAGE_FITTING, decode_input_image, encode_webp_fitted, fit_encoding, image_dimensions, megapixel_long_edge } from "./image-fitting";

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

// The encoder answers with the head of a WebP of the size it was given (encoding real pixels
// would take seconds in this environment).
vi.mock("@/platform/image", () => ({ encodeWebp: vi.fn() }));

// The first bytes of a PNG and of a lossy WebP of `width` × `height`, as an encoder writes them;
// the rest of each file is never read by a header reader.
function pngHead(width: number, height: number): Uint8Array {
  const head = new Uint8Array(33);
  head.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(head.buffer).setUint32(16, width);
  new DataView(head.buffer).setUint32(20, height);
  head.set([8, 6, 0, 0, 0], 24);
  return head;
}
function webpHead(width: number, height: number): Uint8Array {
  const head = new Uint8Array(30);
  head.set([..."RIFF"].map((c) => c.charCodeAt(0)));
  head.set([..."WEBPVP8 "].map((c) => c.charCodeAt(0)), 8);
  head.set([0x9d, 0x01, 0x2a], 23);
  new DataView(head.buffer).setUint16(26, width, true);
  new DataView(head.buffer).setUint16(28, height, true);
  return head;
}

describe("image_dimensions", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reads a known type's size from its header without decoding, and decodes other types", async () => {
    const close = vi.fn();
    const decode = vi.fn(async () => ({ width: 64, height: 48, close }) as unknown as ImageBitmap);
    vi.stubGlobal("createImageBitmap", decode);
    const png = new File([pngHead(20_000, 15_000) as BlobPart], "huge.png", { type: "image/png" });
    await expect(image_dimensions(png)).resolves.toEqual({ width: 20_000, height: 15_000 });
    expect(decode).not.toHaveBeenCalled();

    const avif = new File(["not a header this reader knows"], "photo.avif", { type: "image/avif" });
    await expect(image_dimensions(avif)).resolves.toEqual({ width: 64, height: 48 });
    expect(decode).toHaveBeenCalledTimes(1);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("refuses a header of no pixels and a file the decoder refuses", async () => {
    vi.stubGlobal("createImageBitmap", vi.fn(async () => Promise.reject(new Error("undecodable"))));
    await expect(image_dimensions(new File([pngHead(0, 10) as BlobPart], "empty.png"))).rejects.toThrow("Invalid image dimensions");
    await expect(image_dimensions(new File(["?"], "odd.bin"))).rejects.toThrow("Could not read image dimensions");
  });
});

describe("IMAGE_FITTING for a 3D job's source", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // A 400-megapixel source is decoded once (to shrink it), and let go before its shrunk pixels
  // go to the encoder; its size and the WebP's come from their headers.
  it("decodes a 20000 × 20000 source once and sends it shrunk to 5000 on the long edge", async () => {
    const events: string[] = [];
    const decode = vi.fn(async () => ({ width: 20_000, height: 20_000, close: () => events.push("closed") }) as unknown as ImageBitmap);
    vi.stubGlobal("createImageBitmap", decode);
    const drawn: number[][] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      return {
        drawImage: (_: unknown, x: number, y: number, w: number, h: number) => drawn.push([x, y, w, h]),
        getImageData: (_x: number, _y: number, width: number, height: number) => ({ width, height }),
      } as unknown as CanvasRenderingContext2D;
    } as never);
    vi.mocked(encodeWebp).mockImplementation(async ({ width, height }, quality) => {
      events.push(`encoded ${width} × ${height} at ${quality}`);
      return webpHead(width, height);
    });

    const source = new File([pngHead(20_000, 20_000) as BlobPart, new Uint8Array(1024)], "huge.png", { type: "image/png" });
    const form = await build_3d_job_form(
      { model: "m", prompt: "", sources: [source], limits: { maxInputMegapixels: 25, maxInputBytes: 6_000_000 } },
      IMAGE_FITTING,
    );

    expect(decode).toHaveBeenCalledTimes(1);
    expect(drawn).toEqual([[0, 0, 5000, 5000]]);
    expect(events).toEqual(["closed", "encoded 5000 × 5000 at 85"]);
    const sent = form.get("base_image") as File;
    expect([sent.name, sent.type]).toEqual(["huge.webp", "image/webp"]);
  });
});
