import { describe, expect, it } from "vitest";
import { defaultAudioModels } from "../../../tests/fixtures/api-server/main.mjs";
import { FALLBACK_AUDIO_MODELS } from "./audio-models.fallback";
import { language_name, models_for_task, parse_audio_model } from "./audio-models";

const row = (model: (typeof FALLBACK_AUDIO_MODELS)[number]) => {
  const { task, kind, creditsPerUnit, maxTextChars, maxStyleChars, voices, inputCreditsPerMillion, outputCreditsPerMillion, maxInputTokens } =
    model.audio;
  return [model.id, model.name, task, kind, creditsPerUnit, maxTextChars, maxStyleChars, voices.join(" "), inputCreditsPerMillion ?? null, outputCreditsPerMillion ?? null, maxInputTokens ?? null];
};

describe("the fallback models", () => {
  it("are the eleven models of the price table", () => {
    const voices = "Kore Puck Aoede Charon Sulafat";
    expect(FALLBACK_AUDIO_MODELS.map(row)).toEqual([
      ["gemini-audio-speech", "Gemini 3.8 Flash-Lite TTS", "speech", "tokens", 0, 1500, 500, voices, 231, 2772, null],
      ["elevenlabs-v3-audio", "ElevenLabs v3", "speech", "characters", 23.1, 1500, 0, "Rachel", null, null, null],
      ["minimax-speech-audio", "MiniMax Speech 2.8 Turbo", "speech", "characters", 13.86, 1500, 0, "Wise_Woman", null, null, null],
      ["elevenlabs-scribe-audio", "ElevenLabs Scribe v2", "transcription", "minutes", 0.847077, 0, 0, "", null, null, null],
      ["grok-scribe-audio", "Grok Speech-to-Text", "transcription", "minutes", 0.385077, 0, 0, "", null, null, null],
      ["lyria-clip-audio", "Lyria Clip", "music", "file", 9.24, 1800, 0, "", null, null, null],
      ["minimax-music-audio", "MiniMax Music 2.6", "music", "file", 34.65, 1800, 0, "", null, null, null],
      ["elevenlabs-music-audio", "ElevenLabs Music", "music", "seconds", 1.9173, 1800, 0, "", null, null, null],
      ["minimax-speech-hd-audio", "MiniMax Speech 2.8 HD", "speech", "input_tokens", 23.1, 1500, 0, "Wise_Woman", null, null, null],
      ["gemini-flash-speech-audio", "Gemini 3.8 Flash TTS", "speech", "tokens", 0, 1500, 500, voices, 231, 4158, null],
      ["gemini-transcribe-audio", "Gemini 3.5 Transcribe", "transcription", "tokens", 0, 0, 0, "", 462, 2772, 16384],
    ]);
    // The stand-in server lists the same models, so the view's server list and its fallback agree.
    expect((defaultAudioModels() as unknown[]).map((m) => row(parse_audio_model(m)!))).toEqual(FALLBACK_AUDIO_MODELS.map(row));
  });

  it("offer fa and en, automatic detection where the model detects the language, and the task's description", () => {
    const facts = FALLBACK_AUDIO_MODELS.map((m) => [m.id, m.audio.languages.join(" "), m.descriptions.en]);
    expect(facts).toContainEqual(["elevenlabs-v3-audio", "fa en", "Persian and English text-to-speech."]);
    expect(facts).toContainEqual(["minimax-speech-audio", "auto fa en", "Persian and English text-to-speech."]);
    expect(facts).toContainEqual(["grok-scribe-audio", "auto fa en", "Audio transcription with word timestamps."]);
    expect(facts).toContainEqual(["lyria-clip-audio", "fa en", "Music generation with vocals or instruments."]);
    expect(models_for_task(FALLBACK_AUDIO_MODELS, "music").map((m) => m.id)).toEqual([
      "lyria-clip-audio",
      "minimax-music-audio",
      "elevenlabs-music-audio",
    ]);
  });
});

describe("the server's model list", () => {
  it.each([
    ["no id", { name: "x", audio: { task: "speech", kind: "tokens" } }],
    ["an unknown task", { id: "a", name: "x", audio: { task: "sing", kind: "tokens" } }],
    ["an unknown unit", { id: "a", name: "x", audio: { task: "speech", kind: "bytes" } }],
    ["no audio part", { id: "a", name: "x" }],
  ])("drops an entry with %s", (_, value) => {
    expect(parse_audio_model(value)).toBeNull();
  });

  it("reads the camelCase keys and fills what is missing", () => {
    expect(
      parse_audio_model({
        id: "m",
        name: "M",
        descriptions: { en: "E", fa: 3 },
        audio: { task: "music", kind: "seconds", creditsPerUnit: 2, maxTextChars: 9, voices: ["a", 1], languages: ["en", "de"], maxOutputTokens: 5 },
      }),
    ).toEqual({
      id: "m",
      name: "M",
      descriptions: { en: "E" },
      audio: { task: "music", kind: "seconds", creditsPerUnit: 2, maxTextChars: 9, maxStyleChars: 0, voices: ["a"], languages: ["en", "de"], maxOutputTokens: 5 },
    });
  });
});

describe("language names", () => {
  it.each([
    ["de", "en", "German"],
    ["fa", "en", "Persian"],
    ["en", "fa", "انگلیسی"],
    ["qaa", "en", "qaa"],
    ["not a code!", "en", "not a code!"],
  ])("%s in %s reads %s", (code, language, name) => {
    expect(language_name(code, language)).toBe(name);
  });
});
