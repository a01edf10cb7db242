// The audio models offered until the server's list has been fetched, and whenever fetching it
// fails. Their language lists hold the view's two default languages, plus automatic detection
// for the models that detect the language themselves; the server's list carries the full ones.

import type { AudioModel, AudioTask } from "./audio-models";

const SPEECH = { en: "Persian and English text-to-speech.", fa: "تبدیل متن فارسی و انگلیسی به گفتار." };
const TRANSCRIPTION = { en: "Audio transcription with word timestamps.", fa: "تبدیل گفتار به متن با زمان‌بندی واژه‌ها." };
const MUSIC = { en: "Music generation with vocals or instruments.", fa: "ساخت موسیقی با آواز یا سازها." };
const DESCRIPTIONS: Record<AudioTask, { en: string; fa: string }> = { speech: SPEECH, transcription: TRANSCRIPTION, music: MUSIC };

const GEMINI_VOICES = ["Kore", "Puck", "Aoede", "Charon", "Sulafat"];
const DEFAULT_LANGUAGES = ["fa", "en"];
const DETECTING_LANGUAGES = ["auto", "fa", "en"];

function model(
  id: string,
  name: string,
  task: AudioTask,
  kind: AudioModel["audio"]["kind"],
  creditsPerUnit: number,
  maxTextChars: number,
  maxStyleChars: number,
  voices: string[],
  extra: Partial<AudioModel["audio"]> = {},
): AudioModel {
  const detects = task === "transcription" || id.startsWith("minimax-speech");
  return {
    id,
    name,
    descriptions: DESCRIPTIONS[task],
    audio: {
      task,
      kind,
      creditsPerUnit,
      maxTextChars,
      maxStyleChars,
      voices,
      languages: detects ? DETECTING_LANGUAGES : DEFAULT_LANGUAGES,
      ...extra,
    },
  };
}

export const FALLBACK_AUDIO_MODELS: readonly AudioModel[] = [
  model("gemini-audio-speech", "Gemini 3.8 Flash-Lite TTS", "speech", "tokens", 0, 1500, 500, GEMINI_VOICES, {
    inputCreditsPerMillion: 231,
    outputCreditsPerMillion: 2772,
  }),
  model("elevenlabs-v3-audio", "ElevenLabs v3", "speech", "characters", 23.1, 1500, 0, ["Rachel"]),
  model("minimax-speech-audio", "MiniMax Speech 2.8 Turbo", "speech", "characters", 13.86, 1500, 0, ["Wise_Woman"]),
  model("elevenlabs-scribe-audio", "ElevenLabs Scribe v2", "transcription", "minutes", 0.847077, 0, 0, []),
  model("grok-scribe-audio", "Grok Speech-to-Text", "transcription", "minutes", 0.385077, 0, 0, []),
  model("lyria-clip-audio", "Lyria Clip", "music", "file", 9.24, 1800, 0, []),
  model("minimax-music-audio", "MiniMax Music 2.6", "music", "file", 34.65, 1800, 0, []),
  model("elevenlabs-music-audio", "ElevenLabs Music", "music", "seconds", 1.9173, 1800, 0, []),
  model("minimax-speech-hd-audio", "MiniMax Speech 2.8 HD", "speech", "input_tokens", 23.1, 1500, 0, ["Wise_Woman"]),
  model("gemini-flash-speech-audio", "Gemini 3.8 Flash TTS", "speech", "tokens", 0, 1500, 500, GEMINI_VOICES, {
    inputCreditsPerMillion: 231,
    outputCreditsPerMillion: 4158,
  }),
  model("gemini-transcribe-audio", "Gemini 3.5 Transcribe", "transcription", "tokens", 0, 0, 0, [], {
    inputCreditsPerMillion: 462,
    outputCreditsPerMillion: 2772,
    maxInputTokens: 16384,
  }),
];
