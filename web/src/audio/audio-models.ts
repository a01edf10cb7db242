// The audio models: their shape as the server lists them (GET "/v1/audio/models"), the list of
// one task, the facts shown beside a model's name and the names of its languages.

import { api_fetch, read_api_error, read_json } from "@/account";
import { GenerationError } from "@/generation";

export type AudioTask = "speech" | "transcription" | "music";
export type AudioKind = "tokens" | "characters" | "input_tokens" | "minutes" | "file" | "seconds";

export const AUDIO_TASKS: readonly AudioTask[] = ["speech", "transcription", "music"];
const KINDS: readonly string[] = ["tokens", "characters", "input_tokens", "minutes", "file", "seconds"];

export interface AudioModel {
  id: string;
  name: string;
  descriptions: { en?: string; fa?: string };
  audio: {
    task: AudioTask;
    kind: AudioKind;
    creditsPerUnit: number;
    maxTextChars: number;
    maxStyleChars: number;
    voices: string[];
    languages: string[];
    inputCreditsPerMillion?: number;
    outputCreditsPerMillion?: number;
    maxInputTokens?: number;
    maxOutputTokens?: number;
  };
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

// One entry of the server's list, or null when it lacks what the view needs (an id, a name,
// a known task and billing unit).
export function parse_audio_model(value: unknown): AudioModel | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "" || typeof value.name !== "string") return null;
  const audio = value.audio;
  if (!isObject(audio) || typeof audio.task !== "string" || !AUDIO_TASKS.includes(audio.task as AudioTask)) return null;
  if (typeof audio.kind !== "string" || !KINDS.includes(audio.kind)) return null;
  const descriptions = isObject(value.descriptions) ? value.descriptions : {};
  const optional = (name: "inputCreditsPerMillion" | "outputCreditsPerMillion" | "maxInputTokens" | "maxOutputTokens") =>
    finite(audio[name]) ? { [name]: audio[name] } : {};
  return {
    id: value.id,
    name: value.name,
    descriptions: {
      ...(typeof descriptions.en === "string" ? { en: descriptions.en } : {}),
      ...(typeof descriptions.fa === "string" ? { fa: descriptions.fa } : {}),
    },
    audio: {
      task: audio.task as AudioTask,
      kind: audio.kind as AudioKind,
      creditsPerUnit: finite(audio.creditsPerUnit) ? audio.creditsPerUnit : 0,
      maxTextChars: finite(audio.maxTextChars) ? audio.maxTextChars : 0,
      maxStyleChars: finite(audio.maxStyleChars) ? audio.maxStyleChars : 0,
      voices: texts(audio.voices),
      languages: texts(audio.languages),
      ...optional("inputCreditsPerMillion"),
      ...optional("outputCreditsPerMillion"),
      ...optional("maxInputTokens"),
      ...optional("maxOutputTokens"),
    },
  };
}

// GET "/v1/audio/models": the usable entries of the server's list.
export async function fetch_audio_models(): Promise<AudioModel[]> {
  const response = await api_fetch("/v1/audio/models");
  if (!response.ok) {
    const { message, code } = await read_api_error(response);
    throw new GenerationError(message, { status: response.status, ...(code !== undefined ? { code } : {}) });
  }
  const body = await read_json(response);
  if (!isObject(body) || !Array.isArray(body.models)) throw new Error("the audio model list is not a list");
  return body.models.map(parse_audio_model).filter((model): model is AudioModel => model !== null);
}

export const models_for_task = (models: readonly AudioModel[], task: AudioTask): AudioModel[] =>
  models.filter((model) => model.audio.task === task);

// The languages a model offers; fa and en when it names none.
export const model_languages = (model: AudioModel | null): string[] =>
  model && model.audio.languages.length > 0 ? model.audio.languages : ["fa", "en"];

// English names of the codes the system may not name itself.
const ENGLISH_LANGUAGE_NAMES: Readonly<Record<string, string>> = {
  ar: "Arabic", bg: "Bulgarian", bn: "Bengali", cs: "Czech", da: "Danish", de: "German", el: "Greek", en: "English",
  es: "Spanish", et: "Estonian", fa: "Persian", fi: "Finnish", fil: "Filipino", fr: "French", gu: "Gujarati", he: "Hebrew",
  hi: "Hindi", hr: "Croatian", hu: "Hungarian", id: "Indonesian", it: "Italian", ja: "Japanese", kn: "Kannada",
  ko: "Korean", lt: "Lithuanian", lv: "Latvian", ml: "Malayalam", mr: "Marathi", ms: "Malay", nl: "Dutch",
  no: "Norwegian", pl: "Polish", pt: "Portuguese", ro: "Romanian", ru: "Russian", sk: "Slovak", sl: "Slovenian",
  sr: "Serbian", sv: "Swedish", sw: "Swahili", ta: "Tamil", te: "Telugu", th: "Thai", tr: "Turkish", uk: "Ukrainian",
  ur: "Urdu", vi: "Vietnamese", zh: "Chinese",
};

// A language code's name in the interface language as the system knows it, else its English
// name, else the code. "auto" is the caller's to name.
export function language_name(code: string, interfaceLanguage: string): string {
  try {
    const name = new Intl.DisplayNames([interfaceLanguage], { type: "language", fallback: "none" }).of(code);
    if (name) return name;
  } catch {
    // not a code the system takes
  }
  return ENGLISH_LANGUAGE_NAMES[code] ?? code;
}
