import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytesToBase64 } from "@/platform/base64";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { long_edge_size, shrink_image_long_edge, webp_name } from "./shrink-image";

describe("shrink_image_long_edge", () => {
  let fake: FakeTransport;
  let drawn: number[][];
  beforeEach(() => {
    drawn = [];
    fake = installFakeTransport({ encode_webp: () => bytesToBase64(new Uint8Array([0x52, 0x49, 0x46, 0x46])) });
    // jsdom's canvas draws nothing: a context that records the drawn size and answers pixels.
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      return {
        drawImage: (_: unknown, x: number, y: number, w: number, h: number) => drawn.push([x, y, w, h]),
        getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4), width: w, height: h }),
      } as unknown as CanvasRenderingContext2D;
    } as never);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const bitmapOf = (width: number, height: number) =>
    vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width, height, close: () => undefined })));

  it.each([
    [4000, 3000, 2048, { width: 2048, height: 1536 }],
    [3000, 4000, 2048, { width: 1536, height: 2048 }],
    [10000, 3, 2048, { width: 2048, height: 1 }],
    [4096, 1001, 2048, { width: 2048, height: 501 }],
  ])("sizes %i×%i to a long edge of %i", (w, h, limit, expected) => {
    expect(long_edge_size(w, h, limit)).toEqual(expected);
  });

  it("names the WebP after the input", () => {
    expect(webp_name("photo.jpeg")).toBe("photo.webp");
    expect(webp_name("a.b.png")).toBe("a.b.webp");
    expect(webp_name("scan")).toBe("scan.webp");
  });

  it("keeps a file whose long edge is at the limit", async () => {
    bitmapOf(2048, 1000);
    const file = new File(["x"], "photo.png", { type: "image/png" });
    expect(await shrink_image_long_edge(file, 2048)).toBe(file);
    expect(fake.callsTo("encode_webp")).toEqual([]);
  });

  it("re-encodes a larger one as WebP at quality 85 through the native encoder", async () => {
    bitmapOf(40, 30);
    const shrunk = await shrink_image_long_edge(new File(["x"], "photo.jpg", { type: "image/jpeg" }), 16);
    expect(drawn).toEqual([[0, 0, 16, 12]]);
    const args = fake.callsTo("encode_webp")[0]!.args as { width: number; height: number; quality: number; rgba: string };
    expect([args.width, args.height, args.quality]).toEqual([16, 12, 85]);
    expect(atob(args.rgba).length).toBe(16 * 12 * 4);
    expect([shrunk.name, shrunk.type, shrunk.size]).toEqual(["photo.webp", "image/webp", 4]);
  });
});
