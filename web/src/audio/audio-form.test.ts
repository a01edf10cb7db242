import { describe, expect, it } from "vitest";
import { audio_model_facts } from "./audio-form";
import { FALLBACK_AUDIO_MODELS } from "./audio-models.fallback";
import type { AudioModel } from "./audio-models";
import { initial_audio_values, values_for_model } from "./audio-view";

const byId = (id: string) => FALLBACK_AUDIO_MODELS.find((model) => model.id === id) as AudioModel;
const t = (key: string, options?: Record<string, unknown>) => (options ? `${key} ${JSON.stringify(options)}` : key);

describe("the form's model rules", () => {
  it.each([
    ["fa-IR", "fa"],
    ["fa", "fa"],
    ["en", "en"],
    ["de", "en"],
  ])("a %s interface starts in %s", (language, code) => {
    expect(initial_audio_values(language).language).toBe(code);
  });

  it("resets the voice, speed, emotion and instructions when the model changes, keeping an offered language", () => {
    const before = { ...initial_audio_values("en"), voice: "Puck", speed: 1.2, emotion: "sad", style: "slowly", text: "kept" };
    expect(values_for_model(before, byId("minimax-speech-audio"))).toEqual({
      ...before,
      voice: "Wise_Woman",
      speed: 1,
      emotion: "neutral",
      style: "",
    });
  });

  it("moves the language to the model's first when it does not offer the current one", () => {
    const german: AudioModel = { ...byId("elevenlabs-v3-audio"), audio: { ...byId("elevenlabs-v3-audio").audio, languages: ["de", "en"] } };
    expect(values_for_model({ ...initial_audio_values("fa") }, german).language).toBe("de");
    expect(values_for_model({ ...initial_audio_values("fa"), language: "auto" }, byId("lyria-clip-audio")).language).toBe("fa");
  });

  it.each([
    ["grok-scribe-audio", ['form.languagesCount {"count":2}', "tasks.transcription"]],
    ["minimax-music-audio", ['form.languagesCount {"count":2}', "tasks.music", 'form.credits {"credits":35}']],
    ["lyria-clip-audio", ['form.languagesCount {"count":2}', "tasks.music", 'form.credits {"credits":10}']],
    ["elevenlabs-music-audio", ['form.languagesCount {"count":2}', "tasks.music"]],
  ])("%s shows %j", (id, facts) => {
    expect(audio_model_facts(byId(id), t)).toEqual(facts);
  });
});
