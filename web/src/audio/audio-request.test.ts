import { describe, expect, it } from "vitest";
import { GenerationError } from "@/generation";
import { FALLBACK_AUDIO_MODELS } from "./audio-models.fallback";
import {
  type AudioFormValues,
  audio_error_text,
  audio_request_form,
  audio_request_input,
  has_audio_input,
  result_extension,
  source_extension,
} from "./audio-request";

const model = (id: string) => {
  const found = FALLBACK_AUDIO_MODELS.find((entry) => entry.id === id);
  if (!found) throw new Error(id);
  return found;
};

const values: AudioFormValues = {
  text: "Salaam",
  language: "fa",
  voice: "Kore",
  style: "warm",
  speed: 1.1,
  emotion: "calm",
  lyrics: "la la",
  instrumental: false,
  seconds: 15,
};

describe("the request input", () => {
  it.each([
    ["transcription", "elevenlabs-scribe-audio", {}, { task: "transcription", text: "", language: "fa" }],
    ["speech priced in tokens", "gemini-audio-speech", {}, { task: "speech", text: "Salaam", language: "fa", voice: "Kore", style: "warm" }],
    ["speech priced in characters", "elevenlabs-v3-audio", {}, { task: "speech", text: "Salaam", language: "fa", voice: "Kore", speed: 1.1 }],
    [
      "speech with emotions",
      "minimax-speech-hd-audio",
      {},
      { task: "speech", text: "Salaam", language: "fa", voice: "Kore", speed: 1.1, emotion: "calm" },
    ],
    [
      "music with vocals",
      "minimax-music-audio",
      {},
      { task: "music", text: "Salaam", language: "fa", lyrics: "la la", instrumental: false },
    ],
    [
      "instrumental music priced in seconds",
      "elevenlabs-music-audio",
      { instrumental: true },
      { task: "music", text: "Salaam", language: "fa", lyrics: "", instrumental: true, seconds: 15 },
    ],
  ] as const)("%s", (_, id, change, expected) => {
    const entry = model(id);
    const input = audio_request_input(entry.audio.task, entry, { ...values, ...change });
    // The order of the keys is part of what is sent.
    expect(Object.entries(input)).toEqual(Object.entries(expected));
  });

  it("puts the model, the input and the quoted credits into the form, and the source beside them", async () => {
    const input = { task: "transcription", text: "", language: "en" };
    const source = new File(["RIFF"], "talk.wav", { type: "audio/wav" });
    const quoted = audio_request_form("grok-scribe-audio", input, source, 12);
    expect(quoted.get("request")).toBe('{"model":"grok-scribe-audio","input":{"task":"transcription","text":"","language":"en"},"expected_credits":12}');
    expect((quoted.get("audio") as File).name).toBe("talk.wav");
    const estimate = audio_request_form("grok-scribe-audio", input, null);
    expect(JSON.parse(estimate.get("request") as string)).not.toHaveProperty("expected_credits");
    expect(estimate.has("audio")).toBe(false);
  });

  it.each([
    ["transcription with a file", "transcription", {}, true, true],
    ["transcription without one", "transcription", {}, false, false],
    ["speech of blanks", "speech", { text: "  " }, false, false],
    ["music with vocals and no lyrics", "music", { lyrics: " " }, false, false],
    ["instrumental music without lyrics", "music", { lyrics: "", instrumental: true }, false, true],
  ] as const)("asks a price for %s: %s", (_, task, change, withFile, expected) => {
    const file = withFile ? new File(["x"], "a.wav") : null;
    expect(has_audio_input(task, { ...values, ...change }, file)).toBe(expected);
  });
});

describe("file extensions", () => {
  it.each([
    ["transcription", "application/json", "json"],
    ["speech", "audio/wav", "wav"],
    ["music", "audio/x-wav", "wav"],
    ["speech", "audio/mpeg", "mp3"],
    ["music", "", "mp3"],
  ] as const)("a %s result of type %j is saved as %s", (task, type, extension) => {
    expect(result_extension(task, type)).toBe(extension);
  });

  it.each([
    ["audio/wav", "x", "wav"],
    ["", "talk.WAV", "wav"],
    ["audio/mpeg", "x", "mp3"],
    ["", "a.mp3", "mp3"],
    ["audio/mp4", "recording.m4a", "m4a"],
    ["", "clip.mp4", "m4a"],
    ["audio/ogg;codecs=opus", "x", "ogg"],
    ["audio/flac", "x", "flac"],
    ["audio/webm;codecs=opus", "recording.webm", "webm"],
    ["", "noname", "webm"],
  ])("a source of type %j named %j is saved as %s", (type, name, extension) => {
    expect(source_extension({ type, name })).toBe(extension);
  });
});

describe("the error texts", () => {
  const t = (key: string) => `audio:${key}`;
  const tCommon = (key: string) => `common:${key}`;
  it.each([
    ["a job still pending", new GenerationError("Pending", { code: "audio_pending" }), "audio:status.pending"],
    ["a changed price", new GenerationError("the price changed", { status: 409, code: "price_changed" }), "audio:errors.priceChanged"],
    ["a refused input", new GenerationError("bad", { status: 400, code: "invalid_request" }), "audio:errors.limits"],
    ["no audio models", new GenerationError("down", { status: 503 }), "audio:errors.noModels"],
    ["a known server code", new GenerationError("x", { status: 402, code: "insufficient_credits" }), "common:backendErrors.insufficientCredits"],
    ["a failed job", new GenerationError("Failed", { code: "generation_failed" }), "common:backendErrors.generationFailed"],
    ["anything else", new Error("boom"), "audio:failed"],
  ])("%s", (_, error, text) => {
    expect(audio_error_text(error, t, tCommon)).toBe(text);
  });
});
