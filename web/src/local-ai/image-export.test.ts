import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { applyLanguage, i18n } from "@/i18n";
import { base64ToBytes } from "@/platform/base64";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { downscaled_size, export_files_to_folder, export_png_file } from "./image-export";
import { base64_to_png_file, encode_base64_chunked, file_to_base64 } from "./tool-io";

// Bytes that are not valid UTF-8, so any text round trip would change them.
const BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0xfe, 0x80, 0x0d, 0x0a]);

const written = (fake: FakeTransport) =>
  fake.callsTo("plugin:fs|write_file").map((c) => {
    const { path, data } = c.args as { path: string; data: string };
    return { path, bytes: Array.from(base64ToBytes(data)) };
  });

beforeAll(async () => {
  await applyLanguage("en");
});

describe("export_png_file", () => {
  let fake: FakeTransport;
  let chosen: string | null;
  beforeEach(() => {
    chosen = "/home/u/Pictures/mine.png";
    fake = installFakeTransport({
      "plugin:dialog|save": () => chosen,
      "plugin:fs|write_file": () => null,
    });
  });

  it("offers the name with one PNG filter and writes the bytes unchanged where the user chose", async () => {
    expect(await export_png_file(new File([BYTES], "cutout-1.png"), "cutout-1.png")).toBe(true);
    expect(fake.callsTo("plugin:dialog|save")[0].args).toEqual({
      options: { defaultPath: "cutout-1.png", filters: [{ name: "PNG Image", extensions: ["png"] }] },
    });
    expect(i18n.t("exportImage.pngImageFilter")).toBe("PNG Image");
    expect(written(fake)).toEqual([{ path: "/home/u/Pictures/mine.png", bytes: Array.from(BYTES) }]);
  });

  it("writes nothing when the dialog is cancelled", async () => {
    chosen = null;
    expect(await export_png_file(new File([BYTES], "a.png"), "a.png")).toBe(false);
    expect(written(fake)).toEqual([]);
  });
});

describe("export_files_to_folder", () => {
  it("joins each name to the chosen folder, starts every write at once and answers when all are done", async () => {
    const writes = [deferred<null>(), deferred<null>()];
    let n = 0;
    const fake = installFakeTransport({
      "plugin:dialog|open": () => "/tmp/masks",
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:fs|write_file": () => writes[n++].promise,
    });
    let done = false;
    const exported = export_files_to_folder([
      { file: new Blob([BYTES]), name: "mask-01-car.png" },
      { file: new Blob([new Uint8Array([1, 2, 3])]), name: "mask-02-traffic-light.png" },
    ]).then((answer) => {
      done = true;
      return answer;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fake.callsTo("plugin:dialog|open")[0].args).toEqual({ options: { directory: true, multiple: false } });
    expect(written(fake)).toEqual([
      { path: "/tmp/masks/mask-01-car.png", bytes: Array.from(BYTES) },
      { path: "/tmp/masks/mask-02-traffic-light.png", bytes: [1, 2, 3] },
    ]);
    writes[1].resolve(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(done).toBe(false);
    writes[0].resolve(null);
    expect(await exported).toBe(true);
  });

  it("writes nothing when the picker is cancelled", async () => {
    const fake = installFakeTransport({ "plugin:dialog|open": () => null });
    expect(await export_files_to_folder([{ file: new Blob([BYTES]), name: "a.png" }])).toBe(false);
    expect(fake.callsTo("plugin:fs|write_file")).toEqual([]);
  });
});

describe("image bytes across the command boundary", () => {
  it("encodes in 8192-byte slices to the same text as one pass", async () => {
    for (const length of [0, 1, 8191, 8192, 8193, 3 * 8192 + 1]) {
      const bytes = new Uint8Array(length);
      for (let i = 0; i < length; i++) bytes[i] = (i * 7919 + 13) & 0xff;
      const oneLine = Buffer.from(bytes).toString("base64");
      expect([length, encode_base64_chunked(bytes)]).toEqual([length, oneLine]);
      expect(await file_to_base64(new Blob([bytes]))).toBe(oneLine);
    }
  });

  it("makes a PNG file of a Base64 answer", async () => {
    const file = base64_to_png_file(Buffer.from(BYTES).toString("base64"), "depth-5.png");
    expect([file.name, file.type]).toEqual(["depth-5.png", "image/png"]);
    expect(Array.from(new Uint8Array(await file.arrayBuffer()))).toEqual(Array.from(BYTES));
  });

  it("never enlarges when reducing to a long edge, and rounds the sizes", () => {
    const cases: [number, number, number, { width: number; height: number }][] = [
      [1500, 1000, 2048, { width: 1500, height: 1000 }],
      [1500, 1000, 1024, { width: 1024, height: 683 }],
      [1000, 1500, 1024, { width: 683, height: 1024 }],
      [4096, 4096, 2048, { width: 2048, height: 2048 }],
      [3, 2, 2, { width: 2, height: 1 }],
    ];
    for (const [w, h, edge, size] of cases) expect([w, h, edge, downscaled_size(w, h, edge)]).toEqual([w, h, edge, size]);
  });
});
