import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import {
  audio_metadata,
  finalise_metadata,
  image_metadata,
  is_video_frame_metadata,
  parse_image_metadata,
  pending_3d_metadata,
  read_image_generation_metadata,
  read_video_generation_metadata,
  video_frame_metadata,
  video_metadata,
} from "./metadata";

const NOW = "2026-01-02T03:04:05.678Z";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => vi.useRealTimers());

const parameters = { modelParams: { finish: "detailed" }, aspectRatio: "auto", imageSize: "2K", thinkingLevel: "high" };
const camera = { orbit: 45, elevation: 10, distance: 1, pan: 0, tilt: 0, roll: 0 };

describe("image records", () => {
  it("writes the keys in their order, with the chosen ratio as it stands", () => {
    const record = image_metadata(" a cat ", "gemini-3-pro-image", parameters, {}, {}, {}, null);
    expect(JSON.stringify(record)).toBe(
      `{"schemaVersion":"1.0","createdAt":"${NOW}","prompt":" a cat ","model":"gemini-3-pro-image",` +
        `"parameters":{"modelParams":{"finish":"detailed"},"aspectRatio":"auto","imageSize":"2K","thinkingLevel":"high"},` +
        `"renderPasses":{},"generationId":null}`,
    );
  });

  it("keeps camera last when the pending copy is finalised with the interaction id", () => {
    const pending = { ...image_metadata("p", "m", parameters, {}, {}, {}, null), camera };
    const saved = finalise_metadata(pending, "interaction-1");
    expect(Object.keys(saved)).toEqual([
      "schemaVersion", "createdAt", "prompt", "model", "parameters", "renderPasses", "generationId", "camera",
    ]);
    expect(saved.generationId).toBe("interaction-1");
    expect(pending.generationId).toBeNull();
    expect(JSON.stringify(finalise_metadata(image_metadata("p", "m", parameters, {}, {}, {}, null), null))).toContain(
      `"generationId":null}`,
    );
  });

  it.each([
    ["no category enabled, passes chosen", {}, { lighting: "normal-map" }, { "normal-map": true }, {}],
    ["an enabled category with its pass enabled", { lighting: true }, { lighting: "normal-map" }, { "normal-map": true }, { lighting: "normal-map" }],
    ["an enabled category whose pass is off", { lighting: true }, { lighting: "normal-map" }, { "normal-map": false }, {}],
    ["an enabled category without a pass", { lighting: true }, { lighting: null }, { "normal-map": true }, {}],
    ["a disabled category with an enabled pass", { lighting: false }, { lighting: "normal-map" }, { "normal-map": true }, {}],
    [
      "several, in category order",
      { lighting: true, elements: true, structure: true, style: false },
      { lighting: "lighting-pass", elements: "material-id", structure: "z-depth", style: "z-depth" },
      { "lighting-pass": true, "material-id": true, "z-depth": true },
      { structure: "z-depth", elements: "material-id", lighting: "lighting-pass" },
    ],
  ])("render passes: %s", (_, enabled, active, passEnabled, expected) => {
    const { renderPasses } = image_metadata("p", "m", parameters, enabled, active, passEnabled, null);
    expect(renderPasses).toEqual(expected);
    expect(Object.keys(renderPasses)).toEqual(Object.keys(expected));
  });
});

describe("video records", () => {
  it("writes the keys in their order and keeps the beats that have text, unchanged", () => {
    const record = video_metadata("", "gemini-omni-1.1-flash", ["", "  ", " wide shot "], "16:9", 8, null);
    expect(JSON.stringify(record)).toBe(
      `{"schemaVersion":"1.0","createdAt":"${NOW}","modality":"video","prompt":"","model":"gemini-omni-1.1-flash",` +
        `"beats":[" wide shot "],"parameters":{"aspectRatio":"16:9","durationSeconds":8},"generationId":null}`,
    );
  });

  it.each([
    ["only blank beats", ["", " \t "]],
    ["an empty list", []],
    ["no beats", undefined],
  ])("leaves beats out with %s, and always writes parameters", (_, beats) => {
    const record = video_metadata("a prompt", "m", beats, "", 4.5, "interaction-2");
    expect(Object.keys(record)).toEqual(["schemaVersion", "createdAt", "modality", "prompt", "model", "parameters", "generationId"]);
    expect(record.parameters).toEqual({ aspectRatio: "", durationSeconds: 4.5 });
    expect(record.generationId).toBe("interaction-2");
  });
});

describe("video frame, audio and 3D records", () => {
  it.each([
    [12.5, 12.5],
    [undefined, 0],
    [Number.NaN, 0],
  ])("a frame at %s s records %s", (time, recorded) => {
    expect(JSON.stringify(video_frame_metadata(time))).toBe(
      `{"schemaVersion":"1.0","kind":"video-frame","createdAt":"${NOW}","sourceTimeSeconds":${recorded}}`,
    );
  });

  it("audio: no version, the submission time, and the optional keys only when the job has them", () => {
    const submittedAt = Date.parse("2026-01-01T20:00:00.000Z");
    const job = { task: "transcription" as const, modelName: "ElevenLabs Scribe v2", jobId: "9f0c…", submittedAt };
    expect(JSON.stringify(audio_metadata({ ...job, creditsCharged: 0, transcript: "hello" }))).toBe(
      `{"task":"transcription","model":"ElevenLabs Scribe v2","jobId":"9f0c…","createdAt":"2026-01-01T20:00:00.000Z",` +
        `"creditsCharged":0,"transcript":"hello"}`,
    );
    expect(audio_metadata({ ...job, creditsCharged: null, transcript: null })).toEqual({
      task: "transcription", model: "ElevenLabs Scribe v2", jobId: "9f0c…", createdAt: "2026-01-01T20:00:00.000Z",
    });
  });

  it("a pending 3D job keeps the model and the library file name", () => {
    expect(pending_3d_metadata("stand-in/mesh-3d")).toEqual({ model: "stand-in/mesh-3d", name: `model-3d-${Date.parse(NOW)}.glb` });
    expect(pending_3d_metadata("m", 5).name).toBe("model-3d-5.glb");
  });
});

describe("parse_image_metadata", () => {
  const image = {
    schemaVersion: "1.0", createdAt: NOW, prompt: "p", model: "m",
    parameters: { modelParams: {}, aspectRatio: "1:1", imageSize: "1K", thinkingLevel: "low" },
    renderPasses: {}, generationId: null,
  };
  const frame = { schemaVersion: "1.0", kind: "video-frame", createdAt: NOW, sourceTimeSeconds: 3 };
  const without = (key: string, record: Record<string, unknown> = image) =>
    Object.fromEntries(Object.entries(record).filter(([k]) => k !== key));

  it.each([
    ["an image record", image],
    ["one with unknown keys and another version", { ...image, schemaVersion: "0.9", extra: [1] }],
    ["one with another kind", { ...image, kind: "poster" }],
    ["one without thinkingLevel", { ...image, parameters: without("thinkingLevel", image.parameters) }],
    ["a video frame", frame],
  ])("accepts %s as it stands", (_, record) => {
    expect(parse_image_metadata(JSON.stringify(record))).toEqual(record);
  });

  it.each([
    ["text that is not JSON", "not json {"],
    ["null", "null"],
    ["a list", "[]"],
    ["a number", "42"],
    ["parameters without imageSize", JSON.stringify({ ...image, parameters: without("imageSize", image.parameters) })],
    ["an aspect ratio that is not text", JSON.stringify({ ...image, parameters: { ...image.parameters, aspectRatio: 1 } })],
    ["null renderPasses", JSON.stringify({ ...image, renderPasses: null })],
    ["no renderPasses", JSON.stringify(without("renderPasses"))],
    ["null parameters", JSON.stringify({ ...image, parameters: null })],
    ["a prompt that is not text", JSON.stringify({ ...image, prompt: 5 })],
    ["no model", JSON.stringify(without("model"))],
    ["no createdAt", JSON.stringify(without("createdAt"))],
    ["a video frame with a text time", JSON.stringify({ ...frame, sourceTimeSeconds: "3" })],
    ["a video frame without createdAt", JSON.stringify(without("createdAt", frame))],
    ["a video frame that also passes as an image", JSON.stringify({ ...image, kind: "video-frame" })],
  ])("refuses %s", (_, text) => {
    expect(parse_image_metadata(text)).toBeNull();
  });

  it.each([
    [{ kind: "video-frame" }, true],
    [{ kind: "video" }, false],
    [{}, false],
    [null, false],
  ])("is_video_frame_metadata(%j) is %s", (record, expected) => {
    expect(is_video_frame_metadata(record)).toBe(expected);
  });
});

describe("reading a gallery file's record", () => {
  const video = {
    schemaVersion: "1.0", createdAt: NOW, modality: "video", prompt: "p", model: "m", beats: ["a"],
    parameters: { aspectRatio: "16:9", durationSeconds: 8 }, generationId: null,
  };

  it("reads a PNG's record through the command; a failing command rejects", async () => {
    const texts: Record<string, string | null> = {
      "/g/a.png": JSON.stringify(video_frame_metadata(2)),
      "/g/none.png": null,
      "/g/junk.png": "junk",
    };
    const fake = installFakeTransport({
      read_image_metadata: (args) => {
        const { path } = args as { path: string };
        if (!(path in texts)) throw "No such file or directory (os error 2)";
        return texts[path];
      },
    });
    await expect(read_image_generation_metadata("/g/a.png")).resolves.toMatchObject({ kind: "video-frame", sourceTimeSeconds: 2 });
    await expect(read_image_generation_metadata("/g/none.png")).resolves.toBeNull();
    await expect(read_image_generation_metadata("/g/junk.png")).resolves.toBeNull();
    await expect(read_image_generation_metadata("/g/gone.png")).rejects.toBe("No such file or directory (os error 2)");
    expect(fake.callsTo("read_image_metadata").map((c) => c.args)).toContainEqual({ path: "/g/a.png" });
  });

  it.each<[string, (() => unknown) | string | null, unknown]>([
    ["a record of ours", JSON.stringify(video), video],
    ["no record", null, null],
    ["a failing command", () => {
      throw "not an MP4 file";
    }, null],
    ["text that is not JSON", "{", null],
    ["a list", "[1]", null],
    ["a foreign record without parameters", JSON.stringify({ title: "Holiday", encoder: "x" }), null],
    ["parameters that are null", JSON.stringify({ ...video, parameters: null }), null],
    ["parameters that are text", JSON.stringify({ ...video, parameters: "16:9" }), null],
    ["beats that are text", JSON.stringify({ ...video, beats: "a, b" }), { ...video, beats: undefined }],
    ["beats that are not all texts", JSON.stringify({ ...video, beats: ["a", 2] }), { ...video, beats: undefined }],
    ["no beats", JSON.stringify({ ...video, beats: undefined }), { ...video, beats: undefined }],
  ])("reads an MP4 holding %s", async (_, answer, expected) => {
    installFakeTransport({ read_video_metadata: typeof answer === "function" ? answer : () => answer });
    const record = await read_video_generation_metadata("/g/v.mp4");
    expect(record).toEqual(expected);
    if (record !== null) expect(Object.keys(record).includes("beats")).toBe(Array.isArray((expected as { beats?: unknown }).beats));
  });
});
