// An audio job's server calls and its end: the price quote, the submission carrying the
// quoted price, the poll of the common job endpoints, and the result saved into the gallery
// folder as an audio bundle beside its receipt.

import { api_fetch, read_api_error, read_json, useAccountStore } from "@/account";
import {
  type Stage,
  type Transcript,
  GALLERY_CHANGED_EVENT,
  GenerationError,
  audio_metadata,
  checked_result,
  download_job_result,
  ensure_gallery_folder,
  parse_transcript,
} from "@/generation";
import type { AudioGenerationMetadata } from "@/generation";
import { bytesToBase64 } from "@/platform/base64";
import { save_generation_audio } from "@/platform/commands";
import type { AudioTask } from "./audio-models";
import { type AudioJobReceipt, useAudioReceiptsStore } from "./audio-receipts-store";
import { type AudioRequestInput, audio_request_form, result_extension, source_extension } from "./audio-request";

export const AUDIO_POLL_ROUNDS = 600;
export const AUDIO_POLL_INTERVAL_MS = 2000;
// Base64 is built from slices of this many bytes.
const BASE64_SLICE = 32_768;

export interface AudioQuote {
  credits: number;
  reservation: boolean;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

async function reply_error(response: Response): Promise<GenerationError> {
  const { message, code } = await read_api_error(response);
  return new GenerationError(message, { status: response.status, ...(code !== undefined ? { code } : {}) });
}

async function json_of(response: Response): Promise<Json> {
  if (!response.ok) throw await reply_error(response);
  const body = await read_json(response);
  if (!isObject(body)) throw new Error("the answer is not an object");
  return body;
}

// POST "/v1/audio/estimate".
export async function request_audio_quote(model: string, input: AudioRequestInput, file: File | null): Promise<AudioQuote> {
  const body = await json_of(
    await api_fetch("/v1/audio/estimate", { method: "POST", body: audio_request_form(model, input, file) }),
  );
  if (typeof body.credits !== "number" || !Number.isFinite(body.credits)) throw new Error("the quote has no credits");
  return { credits: body.credits, reservation: body.reservation === true };
}

// POST "/v1/audio/jobs" with the quoted credits. A refusal below 500 marks the receipt failed.
export async function submit_audio_job(
  receiptId: string,
  model: string,
  input: AudioRequestInput,
  file: File | null,
  expectedCredits: number,
): Promise<void> {
  const response = await api_fetch("/v1/audio/jobs", {
    method: "POST",
    headers: { "X-Job-Id": receiptId },
    body: audio_request_form(model, input, file, expectedCredits),
  });
  if (response.ok) {
    await response.body?.cancel().catch(() => undefined);
    return;
  }
  if (response.status < 500) useAudioReceiptsStore.getState().update(receiptId, "failed");
  throw await reply_error(response);
}

export interface AudioJobStatus {
  status: unknown;
  code?: string;
  creditsCharged?: number;
}

export async function get_audio_job_status(jobId: string): Promise<AudioJobStatus> {
  const body = await json_of(await api_fetch(`/jobs/${encodeURIComponent(jobId)}`));
  return {
    status: body.status,
    ...(typeof body.code === "string" ? { code: body.code } : {}),
    ...(typeof body.credits_charged === "number" && Number.isFinite(body.credits_charged)
      ? { creditsCharged: body.credits_charged }
      : {}),
  };
}

// Writes the result (and the source the user gave, if any) with the receipt; answers the
// receipt's path and tells the gallery.
export async function save_audio_result(
  folder: string,
  result: Blob,
  metadata: AudioGenerationMetadata,
  source?: File | null,
): Promise<string> {
  const audioBase64 = bytesToBase64(new Uint8Array(await result.arrayBuffer()), BASE64_SLICE);
  const path = await save_generation_audio({
    folder,
    ...(source
      ? {
          sourceBase64: bytesToBase64(new Uint8Array(await source.arrayBuffer()), BASE64_SLICE),
          sourceExtension: source_extension(source),
        }
      : {}),
    jobId: metadata.jobId,
    audioBase64,
    extension: result_extension(metadata.task, result.type),
    metadataJson: JSON.stringify(metadata),
  });
  if (typeof window !== "undefined") window.dispatchEvent(new Event(GALLERY_CHANGED_EVENT));
  return path;
}

export interface AudioPollHooks {
  galleryFolder: () => string | null | undefined;
  onStage?: (stage: Stage) => void;
  // The downloaded result: the audio, or a transcription's JSON with its text and captions.
  onResult?: (result: Blob, transcript: Transcript | null) => void;
  onCharged?: (credits: number) => void;
  onSaved?: (saved: boolean) => void;
  sleep?: (ms: number) => Promise<void>;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Polls the job until it is done, failed or the rounds run out; a finished job is downloaded,
// shown and saved. One failed call ends the poll: the receipt stays for another try.
export async function poll_audio_job(receipt: AudioJobReceipt, source: File | null, hooks: AudioPollHooks): Promise<void> {
  const sleep = hooks.sleep ?? wait;
  const receipts = useAudioReceiptsStore.getState();
  hooks.onStage?.("generating");
  for (let round = 0; round < AUDIO_POLL_ROUNDS; round += 1) {
    if (round > 0) await sleep(AUDIO_POLL_INTERVAL_MS);
    const status = await get_audio_job_status(receipt.id);
    if (status.status === "failed") {
      receipts.update(receipt.id, "failed");
      throw new GenerationError("Failed", status.code !== undefined ? { code: status.code } : {});
    }
    if (status.status !== "done") continue;

    hooks.onStage?.("downloading");
    const file = await download_job_result(receipt.id);
    let result: Blob = file;
    let transcript: Transcript | null = null;
    if (receipt.task === "transcription") {
      const text = await file.text();
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch {
        throw new Error("invalid-transcript");
      }
      transcript = parse_transcript(value);
      result = new Blob([text], { type: "application/json" });
    } else {
      // A body that is not audio is neither shown nor saved; the receipt stays pending.
      result = await checked_result(file, "audio");
    }
    hooks.onResult?.(result, transcript);
    if (status.creditsCharged !== undefined) hooks.onCharged?.(status.creditsCharged);

    hooks.onStage?.("saving");
    let saved = true;
    try {
      const folder = await ensure_gallery_folder(hooks.galleryFolder());
      await save_audio_result(
        folder,
        result,
        audio_metadata({
          task: receipt.task as AudioTask,
          modelName: receipt.name,
          jobId: receipt.id,
          submittedAt: receipt.time,
          creditsCharged: status.creditsCharged ?? null,
          transcript: transcript?.text ?? null,
        }),
        source,
      );
    } catch (error) {
      console.error("Saving the audio result failed", error);
      saved = false;
    }
    hooks.onSaved?.(saved);
    receipts.update(receipt.id, "done", status.creditsCharged);
    void useAccountStore.getState().refreshCredits();
    return;
  }
  throw new GenerationError("Pending", { code: "audio_pending" });
}
