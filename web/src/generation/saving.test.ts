import { afterEach, describe, expect, it, vi } from "vitest";
import { base64ToBytes } from "@/platform/base64";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { UnreadableResultError } from "./errors";
import { GALLERY_CHANGED_EVENT, reencode_png_base64, save_image_result, save_video_frame, save_video_result, video_extension_of } from "./saving";

const FOLDER = "/gallery";

// A canvas that draws nothing and encodes to `png` (null: the encoder fails), and a bitmap
// decoder, as the webview has them.
function stubCanvas(options: { context?: boolean; png?: Blob | null } = {}) {
  vi.stubGlobal("createImageBitmap", async () => ({ width: 3, height: 2, close: vi.fn() }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => (options.context === false ? null : { drawImage: vi.fn() }) as never,
  );
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function toBlob(callback) {
    callback(options.png === undefined ? new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }) : options.png);
  });
}

function countGalleryEvents() {
  const seen = { count: 0 };
  const listener = () => seen.count++;
  window.addEventListener(GALLERY_CHANGED_EVENT, listener);
  return { seen, stop: () => window.removeEventListener(GALLERY_CHANGED_EVENT, listener) };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("PNG re-encode", () => {
  it.each([
    [{ context: false }, "Canvas 2D context unavailable"],
    [{ png: null }, "PNG encode failed"],
  ])("fails with %j → %s", async (options, message) => {
    stubCanvas(options);
    await expect(reencode_png_base64(new Blob(["x"]))).rejects.toThrow(message);
  });

  it("fails as an unreadable result when the webview cannot decode the blob", async () => {
    stubCanvas();
    vi.stubGlobal("createImageBitmap", async () => Promise.reject(new DOMException("The source image could not be decoded.", "InvalidStateError")));
    const fake = installFakeTransport({ save_generation_image: () => `${FOLDER}/a.png` });
    const html = new Blob(["<!doctype html><title>Gateway</title>"], { type: "text/html" });
    await expect(save_image_result(FOLDER, html, { schemaVersion: "1.0" })).rejects.toBeInstanceOf(UnreadableResultError);
    expect(fake.callsTo("save_generation_image")).toEqual([]);
  });

  it("answers the canvas's PNG as Base64", async () => {
    stubCanvas();
    expect(Array.from(base64ToBytes(await reencode_png_base64(new Blob(["jpeg"]))))).toEqual([137, 80, 78, 71]);
  });
});

describe("saving results", () => {
  it("saves an image with its record and tells the gallery; a frame does not", async () => {
    stubCanvas();
    const fake = installFakeTransport({ save_generation_image: () => `${FOLDER}/a.png` });
    const events = countGalleryEvents();
    const metadata = { schemaVersion: "1.0", prompt: "fox", generationId: "g-1" };
    expect(await save_image_result(FOLDER, new Blob(["x"]), metadata)).toBe(`${FOLDER}/a.png`);
    expect(events.seen.count).toBe(1);
    expect(fake.callsTo("save_generation_image")[0].args).toEqual({ folder: FOLDER, pngBase64: "iVBORw==", metadataJson: JSON.stringify(metadata) });

    await save_video_frame(FOLDER, new Blob(["x"]), 2.5);
    expect(events.seen.count).toBe(1);
    const frame = JSON.parse((fake.callsTo("save_generation_image")[1].args as { metadataJson: string }).metadataJson);
    expect(frame).toMatchObject({ kind: "video-frame", sourceTimeSeconds: 2.5 });
    events.stop();
  });

  it.each([
    ["job.webm", "webm"],
    ["clip.MP4", "mp4"],
    ["archive.tar.MOV", "mov"],
    ["noextension", "mp4"],
    ["trailing.", "mp4"],
  ])("saves video %s with the extension %s", async (name, extension) => {
    const fake = installFakeTransport({ save_generation_video: () => `${FOLDER}/v.${extension}` });
    const events = countGalleryEvents();
    await save_video_result(FOLDER, new File([new Uint8Array([1, 2, 3])], name), { schemaVersion: "1.0" });
    expect(fake.callsTo("save_generation_video")[0].args).toMatchObject({ folder: FOLDER, videoBase64: "AQID", extension });
    expect(video_extension_of(name)).toBe(extension);
    expect(events.seen.count).toBe(1);
    events.stop();
  });
});
