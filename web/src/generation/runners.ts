// The job runners: submit (with the same X-Job-Id on every attempt), poll until the job ends,
// download the result. Every server call goes through the retry policy within the job's
// deadline, and through the pause on a refused key.

import {
  IMAGE_JOB_DEADLINE_MS,
  POLL_INTERVAL_MS,
  VIDEO_JOB_DEADLINE_MS,
} from "./constants";
import { i18n } from "@/i18n";
import { GenerationError } from "./errors";
import {
  type ImageFitting,
  type ImageJobFormValues,
  type ThreeDJobFormValues,
  type ToolJobFormValues,
  type VideoEditFormValues,
  type VideoJobFormValues,
  build_3d_job_form,
  build_image_job_form,
  build_tool_job_form,
  build_video_edit_form,
  build_video_job_form,
  check_extension_request,
} from "./forms";
import { type DownloadProgressCallback, type JobResult, type JobStatus, download_job_result, get_job_status, submit_job } from "./job-api";
import type { JobModality } from "./job-records";
import { type ResultKind, checked_result } from "./result-bytes";
import { type RetryOptions, retry_with_backoff, sleep_ms, wait_for_reconnect } from "./retry";

export type Stage = "preparing" | "uploading" | "generating" | "downloading" | "saving";
export const STAGES: readonly Stage[] = ["preparing", "uploading", "generating", "downloading", "saving"];

// The clock, sleep and random source of the retry policy and the poll loop (tests give
// their own).
export type JobTiming = Pick<RetryOptions, "now" | "sleep" | "random">;

export interface JobCallbacks {
  onStage?: (stage: Stage) => void;
  onDownloadProgress?: DownloadProgressCallback;
  timing?: JobTiming;
}

class UnexpectedStatusError extends Error {
  constructor(status: unknown) {
    super(i18n.t("generationApi.unexpectedStatus", { status: typeof status === "string" ? status : (JSON.stringify(status) ?? "missing") }));
    this.name = "UnexpectedStatusError";
  }
}

const isEnd = (status: JobStatus | null) => status !== null && (status.status === "done" || status.status === "failed");

interface JobContext extends JobCallbacks {
  jobId: string;
  deadline: number;
  // What the result must be.
  kind: ResultKind;
}

function serverCall<T>(ctx: JobContext, call: () => Promise<T>): Promise<T> {
  return retry_with_backoff(() => wait_for_reconnect(call), ctx.deadline, ctx.timing);
}

// Steps 4 to 6: poll while the job runs, then fail or download. `first` is the submit's
// answer, or null to begin with a status request (a resumed job).
async function finishJob(ctx: JobContext, first: JobStatus | null): Promise<JobResult> {
  const now = ctx.timing?.now ?? Date.now;
  const sleep = ctx.timing?.sleep ?? sleep_ms;
  let status = first;
  if (!isEnd(status)) {
    ctx.onStage?.("generating");
    while (!isEnd(status)) {
      if (status !== null) {
        if (now() > ctx.deadline) throw new GenerationError(i18n.t("generationApi.generationTimedOut"));
        await sleep(POLL_INTERVAL_MS);
      }
      status = await serverCall(ctx, async () => {
        const answer = await get_job_status(ctx.jobId);
        // Anything but the three known states is an answer to ask again for.
        if (answer.status !== "pending" && !isEnd(answer)) throw new UnexpectedStatusError(answer.status);
        return answer;
      });
    }
  }
  const ended = status as JobStatus;
  if (ended.status === "failed") {
    throw new GenerationError(ended.error || i18n.t("generationApi.generationFailed"), ended.code !== undefined ? { code: ended.code } : {});
  }
  ctx.onStage?.("downloading");
  const file = await serverCall(ctx, () => download_job_result(ctx.jobId, ctx.onDownloadProgress));
  // Outside the retries: a body that is not the media fails now, and the job is kept.
  return { file: await checked_result(file, ctx.kind), interactionId: ended.interactionId };
}

async function runJob(
  jobId: string,
  kind: ResultKind,
  deadlineMs: number,
  callbacks: JobCallbacks,
  form: () => FormData | Promise<FormData>,
): Promise<JobResult> {
  const now = callbacks.timing?.now ?? Date.now;
  const ctx: JobContext = { ...callbacks, jobId, kind, deadline: now() + deadlineMs };
  callbacks.onStage?.("uploading");
  const first = await serverCall(ctx, async () => submit_job(jobId, await form()));
  return finishJob(ctx, first);
}

export interface ImageJobOptions extends JobCallbacks {
  fitting: Pick<ImageFitting, "fitToMegapixels">;
}

export async function run_image_job(jobId: string, values: ImageJobFormValues, options: ImageJobOptions): Promise<JobResult> {
  const form = await build_image_job_form(values, options.fitting);
  return runJob(jobId, "image", IMAGE_JOB_DEADLINE_MS, options, () => form);
}

// The form is built again for every attempt: a form's files may be read only once.
export function run_video_job(jobId: string, values: VideoJobFormValues, callbacks: JobCallbacks = {}): Promise<JobResult> {
  return runJob(jobId, "video", VIDEO_JOB_DEADLINE_MS, callbacks, () => build_video_job_form(values));
}

export async function run_video_edit_job(
  jobId: string,
  values: VideoEditFormValues,
  addedSeconds: number | undefined,
  callbacks: JobCallbacks = {},
): Promise<JobResult> {
  // An invalid extension fails before any call.
  check_extension_request(values, addedSeconds);
  return runJob(jobId, "video", VIDEO_JOB_DEADLINE_MS, callbacks, () => build_video_edit_form(values, addedSeconds));
}

export interface ThreeDJobOptions extends JobCallbacks {
  fitting: ImageFitting;
}

export async function run_3d_job(jobId: string, values: ThreeDJobFormValues, options: ThreeDJobOptions): Promise<JobResult> {
  const form = await build_3d_job_form(values, options.fitting);
  const { file } = await runJob(jobId, "3d", IMAGE_JOB_DEADLINE_MS, options, () => form);
  return { file, interactionId: "" };
}

export interface ToolJobOptions {
  fitting: Pick<ImageFitting, "fitToModel">;
  timing?: JobTiming;
}

export async function run_tool_job(jobId: string, values: ToolJobFormValues, options: ToolJobOptions): Promise<JobResult> {
  const form = await build_tool_job_form(values, options.fitting);
  return runJob(jobId, "image", IMAGE_JOB_DEADLINE_MS, { ...(options.timing ? { timing: options.timing } : {}) }, () => form);
}

// A job submitted earlier (by this run or an earlier one): never submitted again; its
// deadline counts from now.
export function resume_job(jobId: string, modality: JobModality, callbacks: JobCallbacks = {}): Promise<JobResult> {
  const now = callbacks.timing?.now ?? Date.now;
  const deadlineMs = modality === "video" ? VIDEO_JOB_DEADLINE_MS : IMAGE_JOB_DEADLINE_MS;
  return finishJob({ ...callbacks, jobId, kind: modality, deadline: now() + deadlineMs }, null);
}
