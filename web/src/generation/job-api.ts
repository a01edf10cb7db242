// The three server calls of a job. Each answers or throws; none retries (the runners wrap
// them in the retry policy). A reply that is not 2xx becomes a GenerationError with the
// server's message, code and status.

import { api_fetch, read_api_error, read_json } from "@/account";
import { i18n } from "@/i18n";
import { RESULT_BYTE_LIMIT } from "./constants";
import { GenerationError } from "./errors";
import { parse_retry_after } from "./retry";

export interface JobStatus {
  status: unknown;
  error?: string;
  code?: string;
  interactionId: string;
}

export interface DownloadProgress {
  transferredBytes: number;
  totalBytes: number | null;
}

export type DownloadProgressCallback = (progress: DownloadProgress) => void;

export interface JobResult {
  file: File;
  interactionId: string;
}

export async function error_of_reply(response: Response): Promise<GenerationError> {
  const { message, code } = await read_api_error(response);
  const retryAfterMs =
    response.status === 429 || response.status === 503
      ? parse_retry_after(response.headers.get("retry-after"), Date.now())
      : undefined;
  return new GenerationError(message, {
    status: response.status,
    ...(code !== undefined ? { code } : {}),
    ...(retryAfterMs !== undefined ? { retryAfterMs } : {}),
  });
}

const jobPath = (jobId: string) => `/jobs/${encodeURIComponent(jobId)}`;

// A status answer: any JSON object. What its `status` says is the runner's to judge.
async function read_status(response: Response): Promise<JobStatus> {
  if (!response.ok) throw await error_of_reply(response);
  const body = await read_json(response);
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    throw new Error(i18n.t("generationApi.unreadableStatus"));
  }
  const { status, error, code, interaction_id } = body as Record<string, unknown>;
  return {
    status,
    ...(typeof error === "string" ? { error } : {}),
    ...(typeof code === "string" ? { code } : {}),
    interactionId: typeof interaction_id === "string" ? interaction_id : "",
  };
}

// POST "/jobs". The server treats a repeated X-Job-Id as the same job, so a retried submit
// never makes (or charges) a second one.
export async function submit_job(jobId: string, form: FormData): Promise<JobStatus> {
  const response = await api_fetch("/jobs", {
    method: "POST",
    body: form,
    headers: { "X-Job-Id": jobId, "X-Image-Input-Pricing": "1" },
  });
  return read_status(response);
}

export async function get_job_status(jobId: string): Promise<JobStatus> {
  return read_status(await api_fetch(jobPath(jobId)));
}

export function extension_for_type(type: string): string {
  const lower = type.toLowerCase();
  if (lower === "model/gltf-binary") return "glb";
  if (lower.startsWith("video/")) return lower.includes("webm") ? "webm" : "mp4";
  if (lower === "image/png") return "png";
  if (lower === "image/webp") return "webp";
  return "jpg";
}

function declared_length(response: Response): number | null {
  const text = response.headers.get("content-length");
  if (text === null || !/^\s*\d+\s*$/.test(text)) return null;
  const value = Number(text);
  return Number.isSafeInteger(value) ? value : null;
}

function too_large(bytes: number): GenerationError {
  const size = (bytes / 1048576).toFixed(1);
  return new GenerationError(i18n.t("generationApi.resultTooLarge", { size }));
}

// GET "/jobs/{id}/result", read piece by piece with progress. Each call starts from the first
// byte. A result larger than the save commands can carry is refused (a final error) as soon
// as that is known.
export async function download_job_result(jobId: string, onProgress?: DownloadProgressCallback): Promise<File> {
  const response = await api_fetch(`${jobPath(jobId)}/result`);
  if (!response.ok) throw await error_of_reply(response);
  const type = response.headers.get("content-type") ?? "application/octet-stream";
  const name = `${jobId}.${extension_for_type(type)}`;
  const total = declared_length(response);
  const body = response.body;
  if (total !== null && total > RESULT_BYTE_LIMIT) {
    await body?.cancel().catch(() => undefined);
    throw too_large(total);
  }
  if (!body) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length > RESULT_BYTE_LIMIT) throw too_large(bytes.length);
    onProgress?.({ transferredBytes: bytes.length, totalBytes: total ?? bytes.length });
    return new File([bytes], name, { type });
  }
  const reader = body.getReader();
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  let transferred = 0;
  onProgress?.({ transferredBytes: 0, totalBytes: total });
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    transferred += value.length;
    if (transferred > RESULT_BYTE_LIMIT) {
      await reader.cancel().catch(() => undefined);
      throw too_large(transferred);
    }
    pieces.push(value as Uint8Array<ArrayBuffer>);
    onProgress?.({ transferredBytes: transferred, totalBytes: total });
  }
  return new File(pieces, name, { type });
}
