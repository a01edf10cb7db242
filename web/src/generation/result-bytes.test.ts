// The result check against files made by ffmpeg and node's zlib, whole and cut short, and
// bodies of the wrong kind.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { glbCube, mp4Shaped, pngImage } from "../../../tests/fixtures/api-server/main.mjs";
import { UnreadableResultError } from "./errors";
import { type ResultKind, checked_result } from "./result-bytes";

let folder = "";
const made = new Map<string, Uint8Array>();

// Each file is encoded by ffmpeg from its test source: a picture of 320 × 240 or a second of tone.
const FFMPEG_FILES: Record<string, string[]> = {
  "photo.jpg": ["-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1"],
  "photo.webp": ["-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", "-c:v", "libwebp"],
  "photo-lossless.webp": ["-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"],
  "photo.gif": ["-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1"],
  "clip.mp4": ["-f", "lavfi", "-i", "testsrc2=s=160x120:d=0.2", "-pix_fmt", "yuv420p", "-c:v", "libx264"],
  "clip.mov": ["-f", "lavfi", "-i", "testsrc2=s=160x120:d=0.2", "-pix_fmt", "yuv420p", "-c:v", "libx264"],
  "clip.webm": ["-f", "lavfi", "-i", "testsrc2=s=160x120:d=0.2", "-c:v", "libvpx"],
  "tone.wav": ["-f", "lavfi", "-i", "sine=d=1"],
  "tone.mp3": ["-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame"],
  "tone-without-tag.mp3": ["-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"],
  "tone.flac": ["-f", "lavfi", "-i", "sine=d=1"],
  "tone.ogg": ["-f", "lavfi", "-i", "sine=d=1", "-c:a", "libvorbis"],
  "tone.m4a": ["-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"],
  "tone.aac": ["-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"],
};

beforeAll(() => {
  folder = mkdtempSync(path.join(tmpdir(), "result-bytes-"));
  for (const [name, input] of Object.entries(FFMPEG_FILES)) {
    const file = path.join(folder, name);
    execFileSync("ffmpeg", ["-v", "error", "-y", ...input, file]);
    made.set(name, new Uint8Array(readFileSync(file)));
  }
  made.set("gradient.png", new Uint8Array(pngImage(1024, 1024)));
  made.set("cube.glb", new Uint8Array(glbCube()));
  made.set("shaped.mp4", new Uint8Array(mp4Shaped(4096)));
}, 60_000);
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const file = (name: string) => made.get(name)!;
const cut = (name: string, length: number) => file(name).subarray(0, length);
const without = (name: string, tail: number) => file(name).subarray(0, file(name).length - tail);
const html = new TextEncoder().encode("<!doctype html><title>502 Bad Gateway</title><h1>Bad Gateway</h1>");

async function outcome(bytes: Uint8Array, kind: ResultKind, type = "application/octet-stream"): Promise<string> {
  const result = new File([bytes as Uint8Array<ArrayBuffer>], "job.bin", { type });
  try {
    await checked_result(result, kind);
    return "kept";
  } catch (error) {
    expect(error).toBeInstanceOf(UnreadableResultError);
    return "refused";
  }
}

describe("a result of its job's kind is kept, any other refused", () => {
  it.each<[string, () => Uint8Array, ResultKind, "kept" | "refused"]>([
    ["a whole PNG", () => file("gradient.png"), "image", "kept"],
    ["the first 300 bytes of a 1024 × 1024 PNG", () => cut("gradient.png", 300), "image", "refused"],
    ["a PNG without its end chunk", () => without("gradient.png", 12), "image", "refused"],
    ["a PNG of its signature alone", () => cut("gradient.png", 8), "image", "refused"],
    ["a whole JPEG", () => file("photo.jpg"), "image", "kept"],
    ["half a JPEG", () => cut("photo.jpg", file("photo.jpg").length / 2), "image", "refused"],
    ["a JPEG without its end marker", () => without("photo.jpg", 2), "image", "refused"],
    ["a JPEG cut inside its headers", () => cut("photo.jpg", 300), "image", "refused"],
    ["a whole lossy WebP", () => file("photo.webp"), "image", "kept"],
    ["a whole lossless WebP", () => file("photo-lossless.webp"), "image", "kept"],
    ["a WebP one byte short", () => without("photo.webp", 1), "image", "refused"],
    ["half a lossless WebP", () => cut("photo-lossless.webp", file("photo-lossless.webp").length / 2), "image", "refused"],
    ["a GIF", () => file("photo.gif"), "image", "kept"],
    ["a web page for an image", () => html, "image", "refused"],
    ["a video for an image", () => file("clip.mp4"), "image", "refused"],

    ["an MP4", () => file("clip.mp4"), "video", "kept"],
    ["a QuickTime movie", () => file("clip.mov"), "video", "kept"],
    ["a WebM", () => file("clip.webm"), "video", "kept"],
    ["the stand-in's MP4-shaped bytes", () => file("shaped.mp4"), "video", "kept"],
    ["a web page for a video", () => html, "video", "refused"],
    ["a JPEG for a video", () => file("photo.jpg"), "video", "refused"],
    ["nothing for a video", () => new Uint8Array(0), "video", "refused"],

    ["a WAV", () => file("tone.wav"), "audio", "kept"],
    ["an MP3 with its ID3 tag", () => file("tone.mp3"), "audio", "kept"],
    ["an MP3 of frames alone", () => file("tone-without-tag.mp3"), "audio", "kept"],
    ["a FLAC", () => file("tone.flac"), "audio", "kept"],
    ["an Ogg Vorbis", () => file("tone.ogg"), "audio", "kept"],
    ["an M4A", () => file("tone.m4a"), "audio", "kept"],
    ["AAC frames", () => file("tone.aac"), "audio", "kept"],
    ["a web page for audio", () => html, "audio", "refused"],
    ["a PNG for audio", () => file("gradient.png"), "audio", "refused"],

    ["a GLB", () => file("cube.glb"), "3d", "kept"],
    ["a web page for a model", () => html, "3d", "refused"],
  ])("%s", async (_name, bytes, kind, expected) => {
    expect(await outcome(bytes(), kind)).toBe(expected);
  });
});

describe("the name a kept video gets", () => {
  it.each([
    ["typed as a video, it keeps the name the type gave", "clip.mp4", "video/quicktime", "job.bin", "video/quicktime"],
    ["typed as a page, an MP4 is named by its container", "clip.mp4", "text/html", "job.mp4", "video/mp4"],
    ["typed as nothing, a WebM is named by its container", "clip.webm", "application/octet-stream", "job.webm", "video/webm"],
  ])("%s", async (_name, source, type, name, kept) => {
    const result = await checked_result(new File([file(source) as Uint8Array<ArrayBuffer>], "job.bin", { type }), "video");
    expect([result.name, result.type]).toEqual([name, kept]);
    expect(new Uint8Array(await result.arrayBuffer())).toEqual(file(source));
  });
});
