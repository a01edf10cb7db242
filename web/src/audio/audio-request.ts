// What an audio job sends: the request input of each task in its fixed key order, the
// multipart form of the quote and the submission, the file extensions of what is saved, and
// the sentence an audio job's error is shown as.

import { translateBackendError } from "@/i18n";
import type { AudioModel, AudioTask } from "./audio-models";

export interface AudioFormValues {
  text: string;
  language: string;
  voice: string;
  // Delivery instructions of the token-priced speech models.
  style: string;
  speed: number;
  emotion: string;
  lyrics: string;
  instrumental: boolean;
  seconds: number;
}

export const EMOTIONS = ["neutral", "happy", "sad", "calm", "angry", "surprised"] as const;
export const MUSIC_SECONDS = [5, 10, 15, 30, 60] as const;
export const MIN_MUSIC_SECONDS = 5;
export const MAX_MUSIC_SECONDS = 60;
export const MAX_STYLE_CHARS = 500;

export const has_emotion = (model: AudioModel) => model.id.startsWith("minimax-speech");

export type AudioRequestInput = Record<string, string | number | boolean>;

export function audio_request_input(task: AudioTask, model: AudioModel, values: AudioFormValues): AudioRequestInput {
  if (task === "transcription") return { task, text: "", language: values.language };
  if (task === "music") {
    return {
      task,
      text: values.text,
      language: values.language,
      lyrics: values.instrumental ? "" : values.lyrics,
      instrumental: values.instrumental,
      ...(model.audio.kind === "seconds" ? { seconds: values.seconds } : {}),
    };
  }
  return {
    task,
    text: values.text,
    language: values.language,
    voice: values.voice,
    ...(model.audio.kind === "tokens" ? { style: values.style } : { speed: values.speed }),
    ...(has_emotion(model) ? { emotion: values.emotion } : {}),
  };
}

// The multipart body of a quote (no expected credits) or of a submission (the quoted credits).
export function audio_request_form(model: string, input: AudioRequestInput, file: File | null, expectedCredits?: number): FormData {
  const form = new FormData();
  form.append(
    "request",
    JSON.stringify({ model, input, ...(expectedCredits !== undefined ? { expected_credits: expectedCredits } : {}) }),
  );
  if (file) form.append("audio", file, file.name);
  return form;
}

// Whether the inputs are enough to ask for a price.
export function has_audio_input(task: AudioTask, values: AudioFormValues, file: File | null): boolean {
  if (task === "transcription") return file !== null;
  if (values.text.trim() === "") return false;
  return task !== "music" || values.instrumental || values.lyrics.trim() !== "";
}

export function result_extension(task: AudioTask, type: string): string {
  if (task === "transcription") return "json";
  return type.toLowerCase().includes("wav") ? "wav" : "mp3";
}

export function source_extension(file: { type: string; name: string }): string {
  const type = file.type.toLowerCase();
  const name = file.name.toLowerCase();
  if (type.includes("wav") || name.endsWith(".wav")) return "wav";
  if (type.includes("mpeg") || name.endsWith(".mp3")) return "mp3";
  if (type.includes("mp4") || name.endsWith(".m4a") || name.endsWith(".mp4")) return "m4a";
  if (type.includes("ogg") || name.endsWith(".ogg")) return "ogg";
  if (type.includes("flac") || name.endsWith(".flac")) return "flac";
  return "webm";
}

type Translate = (key: string) => string;

// An audio job's error as a sentence: the view's own texts for a pending job and for the
// submission's price, limit and availability answers, else the common error texts.
export function audio_error_text(error: unknown, t: Translate, tCommon: Translate): string {
  const { code, status } = (typeof error === "object" && error !== null ? error : {}) as { code?: unknown; status?: unknown };
  if (code === "audio_pending") return t("status.pending");
  if (status === 409) return t("errors.priceChanged");
  if (status === 400) return t("errors.limits");
  if (status === 503) return t("errors.noModels");
  return translateBackendError(error, tCommon, t("failed"));
}
