// The two server calls that write a prompt for the user, 1 credit each: "/v1/enhance"
// translates and expands a typed prompt, "/v1/voice-prompt" turns a recording into one. Both
// carry one request id over all their attempts, so the server charges a retried call once;
// only network failures are tried again, within 90 seconds.

import { api_fetch, read_api_error, read_json } from "@/account";
import { GenerationError, type RetryOptions, retry_with_backoff } from "@/generation";
import { audio_file_name } from "@/lib/audio-recorder";

export const PROMPT_CALL_DEADLINE_MS = 90_000;
export const REQUEST_ID_HEADER = "X-Request-Id";
const GENERATION_FAILED = "generation failed";

export type PromptModality = "image" | "video" | "audio";

// The clock, sleeper and id source of the calls; tests hand in their own.
export interface PromptCallOptions extends RetryOptions {
  requestId?: () => string;
}

async function reply_error(response: Response): Promise<GenerationError> {
  const { message, code } = await read_api_error(response);
  return new GenerationError(message || GENERATION_FAILED, code !== undefined ? { code } : {});
}

async function enhanced_text(response: Response): Promise<{ enhanced: string; original?: string }> {
  let body: unknown;
  try {
    body = await read_json(response);
  } catch {
    throw new GenerationError(GENERATION_FAILED);
  }
  const record = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
  if (typeof record.enhanced_prompt !== "string") throw new GenerationError(GENERATION_FAILED);
  return {
    enhanced: record.enhanced_prompt,
    ...(typeof record.original_prompt === "string" ? { original: record.original_prompt } : {}),
  };
}

export interface EnhancedPrompt {
  enhanced: string;
  original: string;
}

export async function enhance_prompt(prompt: string, modality: PromptModality, options: PromptCallOptions = {}): Promise<EnhancedPrompt> {
  const now = options.now ?? Date.now;
  const requestId = (options.requestId ?? (() => crypto.randomUUID()))();
  const body = JSON.stringify({ prompt, modality });
  const reply = await retry_with_backoff(
    async () => {
      const response = await api_fetch("/v1/enhance", {
        method: "POST",
        body,
        headers: { "Content-Type": "application/json", [REQUEST_ID_HEADER]: requestId },
      });
      if (!response.ok) throw await reply_error(response);
      return enhanced_text(response);
    },
    now() + PROMPT_CALL_DEADLINE_MS,
    options,
  );
  return { enhanced: reply.enhanced, original: reply.original ?? prompt };
}

const aborted_error = () => new GenerationError(GENERATION_FAILED, { code: "network_error" });

// A pause between attempts that ends at once when the call is aborted.
function abortable_sleep(signal: AbortSignal, sleep: (ms: number) => Promise<void>) {
  return (ms: number) =>
    new Promise<void>((resolve, reject) => {
      if (signal.aborted) return reject(aborted_error());
      const stop = () => reject(aborted_error());
      signal.addEventListener("abort", stop, { once: true });
      sleep(ms).then(
        () => {
          signal.removeEventListener("abort", stop);
          resolve();
        },
        (error: unknown) => {
          signal.removeEventListener("abort", stop);
          reject(error);
        },
      );
    });
}

// The enhanced prompt the server wrote from `audio`. An abort ends the call at once, between
// attempts too; when no reply came at all the error is "generation failed" with the code
// "network_error".
export async function voice_prompt(
  audio: Blob,
  modality: PromptModality,
  signal: AbortSignal,
  options: PromptCallOptions = {},
): Promise<string> {
  const now = options.now ?? Date.now;
  const requestId = (options.requestId ?? (() => crypto.randomUUID()))();
  const sleep = abortable_sleep(signal, options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms))));
  const fileName = audio_file_name("voice-prompt", audio.type);
  try {
    const reply = await retry_with_backoff(
      async () => {
        if (signal.aborted) throw aborted_error();
        const form = new FormData();
        form.append("modality", modality);
        form.append("audio", audio, fileName);
        let response: Response;
        try {
          response = await api_fetch("/v1/voice-prompt", { method: "POST", body: form, headers: { [REQUEST_ID_HEADER]: requestId }, signal });
        } catch (error) {
          if (signal.aborted) throw aborted_error();
          throw error;
        }
        if (!response.ok) throw await reply_error(response);
        return enhanced_text(response);
      },
      now() + PROMPT_CALL_DEADLINE_MS,
      { ...options, sleep },
    );
    return reply.enhanced;
  } catch (error) {
    if (error instanceof GenerationError) throw error;
    // Every attempt failed without a reply.
    throw aborted_error();
  }
}
