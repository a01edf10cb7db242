// Reading an audio result bundle back from the gallery folder: the receipt beside the audio
// (korvane-<jobId>.audio.json), the transcript of a transcription, and the captions built
// from its word timings. A receipt comes from disk and may have been edited or planted, so
// every file name it holds must be exactly one of the names the save writes for its job
// before anything is read, shown or moved to the trash through it.

import { assetUrl } from "@/platform/asset";
import { readFile, stat } from "@/platform/fs";
import { dirname, join } from "@/platform/path";
import type { AudioTask } from "./metadata";

export const TRANSCRIPT_BYTE_LIMIT = 10 * 1024 * 1024;

export interface AudioReceipt {
  task: AudioTask;
  model: string;
  jobId: string;
  createdAt: string;
  file: string;
  sourceFile?: string;
  textFile?: string;
  transcript?: string;
  creditsCharged?: number;
  [key: string]: unknown;
}

export interface ReadAudioReceipt extends AudioReceipt {
  // The bundle's media: its source audio when it names one, else its result file.
  mediaPath: string;
  mediaUrl: string;
}

export interface TranscriptWord {
  text: string;
  start: number;
  end: number;
  type?: string;
}

export interface Caption {
  start: number;
  end: number;
  text: string;
}

export interface Transcript {
  text: string;
  captions: Caption[];
}

const TASKS: readonly string[] = ["speech", "transcription", "music"];

// Whole names only: a name that merely begins like a bundle file ("….mp3/../../x") fails.
const RESULT_FILE = /^korvane-[a-f0-9-]+\.(?:mp3|wav|flac|ogg|webm|m4a|json)$/;
const SOURCE_FILE = /^korvane-[a-fA-F0-9-]+\.source\.(?:mp3|wav|flac|ogg|webm|m4a)$/;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

// The receipt's own rules, without reading anything: the error text of the first rule it
// breaks, or null.
export function audio_receipt_problem(value: unknown): string | null {
  if (!isObject(value)) return "Invalid audio receipt";
  const { task, model, createdAt, jobId, transcript, creditsCharged, file, sourceFile, textFile } = value;
  const credits = creditsCharged === undefined || (typeof creditsCharged === "number" && Number.isFinite(creditsCharged) && creditsCharged >= 0);
  if (
    typeof task !== "string" ||
    !TASKS.includes(task) ||
    typeof model !== "string" ||
    typeof createdAt !== "string" ||
    typeof jobId !== "string" ||
    (transcript !== undefined && typeof transcript !== "string") ||
    !credits
  ) {
    return "Invalid audio receipt";
  }
  if (typeof file !== "string" || !RESULT_FILE.test(file)) return "Invalid audio bundle";
  if (!file.startsWith(`korvane-${jobId}.`)) return "Mismatched audio receipt";
  if (sourceFile !== undefined) {
    if (typeof sourceFile !== "string" || !sourceFile.startsWith(`korvane-${jobId}.source.`)) return "Mismatched source receipt";
    if (!SOURCE_FILE.test(sourceFile)) return "Invalid source bundle";
  }
  if (textFile !== undefined && textFile !== `korvane-${jobId}.txt`) return "Invalid transcript text file";
  return null;
}

export async function read_audio_receipt(receiptPath: string): Promise<ReadAudioReceipt> {
  const bytes = await readFile(receiptPath);
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    throw new Error("Invalid audio receipt");
  }
  const problem = audio_receipt_problem(value);
  if (problem) throw new Error(problem);
  const receipt = value as AudioReceipt;
  const mediaPath = await join(await dirname(receiptPath), receipt.sourceFile ?? receipt.file);
  return { ...receipt, mediaPath, mediaUrl: await assetUrl(mediaPath) };
}

// The bundle's files in the order they are moved to the trash, the receipt last. A name that
// could leave the folder is refused, so that a receipt that slipped past the reader's rules
// still trashes nothing outside its bundle.
export async function audio_bundle_files(receiptPath: string, receipt: AudioReceipt): Promise<string[]> {
  const folder = await dirname(receiptPath);
  const names = [receipt.file, receipt.sourceFile, receipt.textFile].filter((name): name is string => typeof name === "string");
  for (const name of names) {
    if (name === "" || name === "." || name === ".." || name.includes("/") || name.includes("\\")) {
      throw new Error("Invalid audio bundle");
    }
  }
  const paths = await Promise.all(names.map((name) => join(folder, name)));
  return [...paths, receiptPath];
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

const wordCount = (text: string) => text.split(/\s+/).filter(Boolean).length;

// Words grouped into captions: a word joins the open caption while the caption would end at
// most 5 s after it began and holds fewer than 9 words. Non-word entries and entries with
// unusable times are skipped.
export function build_captions(words: readonly TranscriptWord[]): Caption[] {
  const captions: Caption[] = [];
  for (const word of words) {
    if (word.type !== undefined && word.type !== "word") continue;
    if (!finite(word.start) || !finite(word.end) || word.start < 0 || word.end < word.start) continue;
    const last = captions.at(-1);
    if (last && word.end - last.start <= 5 && wordCount(last.text) < 9) {
      last.text = `${last.text} ${word.text}`;
      last.end = word.end;
    } else {
      captions.push({ start: word.start, end: word.end, text: word.text });
    }
  }
  return captions;
}

export function parse_transcript(value: unknown): Transcript {
  if (!isObject(value) || typeof value.text !== "string") throw new Error("invalid-transcript");
  const words: TranscriptWord[] = [];
  if (Array.isArray(value.words)) {
    for (const word of value.words) {
      if (!isObject(word)) continue;
      const { text, start, end, type } = word;
      if (typeof text !== "string" || typeof start !== "number" || typeof end !== "number") continue;
      if (type !== undefined && typeof type !== "string") continue;
      words.push(type === undefined ? { text, start, end } : { text, start, end, type });
    }
  }
  return { text: value.text, captions: build_captions(words) };
}

// The transcript JSON of a transcription bundle with its captions.
export async function read_transcript_bundle(folder: string, receipt: AudioReceipt): Promise<Transcript> {
  if (receipt.task !== "transcription" || receipt.file !== `korvane-${receipt.jobId}.json`) {
    throw new Error("Invalid transcript bundle");
  }
  const path = await join(folder, receipt.file);
  const info = await stat(path);
  if (info.size > TRANSCRIPT_BYTE_LIMIT) throw new Error("Transcript too large");
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder().decode(await readFile(path)));
  } catch {
    throw new Error("invalid-transcript");
  }
  return parse_transcript(value);
}

export type SubtitleFormat = "srt" | "vtt";

// hh:mm:ss and milliseconds, rounded to the millisecond first; a comma before them in SRT, a
// full stop in VTT.
export function subtitle_time(seconds: number, format: SubtitleFormat): string {
  const total = Math.round(seconds * 1000);
  const ms = total % 1000;
  const s = Math.floor(total / 1000) % 60;
  const m = Math.floor(total / 60_000) % 60;
  const h = Math.floor(total / 3_600_000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(h)}:${two(m)}:${two(s)}${format === "srt" ? "," : "."}${String(ms).padStart(3, "0")}`;
}

const cueText = (text: string) =>
  text
    .replace(/\r\n?/g, "\n")
    .trim()
    .replace(/\n(?:[ \t]*\n)+/g, "\n");

// The subtitle file of the captions; throws "missing-transcript-timings" when no caption has
// usable times and text.
export function subtitle_file(captions: readonly Caption[], format: SubtitleFormat): string {
  const usable = captions
    .filter((c) => finite(c.start) && finite(c.end) && c.start >= 0 && c.end > c.start)
    .map((c) => ({ ...c, text: cueText(c.text) }))
    .filter((c) => c.text !== "");
  if (usable.length === 0) throw new Error("missing-transcript-timings");
  const cues = usable.map(
    (c, i) => `${i + 1}\n${subtitle_time(c.start, format)} --> ${subtitle_time(c.end, format)}\n${c.text.replaceAll("-->", "→")}\n`,
  );
  const body = cues.join("\n");
  return format === "vtt" ? `WEBVTT\n\n${body}` : body;
}
