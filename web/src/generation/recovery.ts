// Jobs of earlier runs: at start every remembered job whose result was never saved is polled,
// downloaded and saved, for up to 24 hours after it was submitted; older ones are given up.
// Activity entries an earlier run left "running" are settled first.

import { useEffect, useState } from "react";
import { report_client_error } from "@/lib/client-log";
import { discard_video_extension } from "@/platform/commands";
import { useSettingsStore } from "@/state/settings-store";
import { restored_running_ids, useActivityStore } from "./activity-store";
import { PENDING_JOB_MAX_AGE_MS } from "./constants";
import { error_message, is_final_generation_error } from "./errors";
import type { ActivityOperation, JobMetadata, JobModality, PendingJob } from "./job-records";
import { usePendingJobsStore } from "./pending-jobs-store";
import { type JobTiming, resume_job } from "./runners";
import { save_image_result, save_video_result } from "./saving";

export interface RecoverySavers {
  saveImage: (folder: string, file: File, metadata: JobMetadata) => Promise<string>;
  saveVideo: (folder: string, file: File, metadata: JobMetadata) => Promise<string>;
  // Into the 3D model library; null until a library is linked in.
  save3d: ((file: File, metadata: JobMetadata) => Promise<void>) | null;
  // The provider's tail joined to the source; null until the extension bridge is linked in.
  assembleExtension: ((jobId: string, file: File) => Promise<File>) | null;
  discardExtension: (jobId: string) => Promise<void>;
}

const DEFAULT_SAVERS: RecoverySavers = {
  saveImage: save_image_result,
  saveVideo: save_video_result,
  save3d: null,
  assembleExtension: null,
  discardExtension: async (jobId) => {
    await discard_video_extension({ jobId });
  },
};

let linkedSavers: RecoverySavers = { ...DEFAULT_SAVERS };

// The features that own the 3D library and the extension bridge hand their savers in here
// (the application links them at start), so this folder imports neither.
export function link_recovery_savers(savers: Partial<RecoverySavers>): void {
  linkedSavers = { ...linkedSavers, ...savers };
}

export class MissingSaverError extends Error {
  constructor(what: string) {
    super(`no saver for ${what} results is available yet`);
    this.name = "MissingSaverError";
  }
}

interface PersistApi {
  persist: { hasHydrated: () => boolean; onFinishHydration: (listener: () => void) => () => void };
}

function loaded(store: PersistApi): Promise<void> {
  if (store.persist.hasHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = store.persist.onFinishHydration(() => {
      stop();
      resolve();
    });
  });
}

// Both job stores have read their files: nothing done before would survive their read.
export async function job_stores_loaded(): Promise<void> {
  await Promise.all([loaded(usePendingJobsStore), loaded(useActivityStore)]);
}

const operationOf = (modality: JobModality): ActivityOperation =>
  modality === "image" ? "image-generation" : modality === "3d" ? "3d-generation" : "video-generation";

function ensureEntry(job: PendingJob): void {
  const activity = useActivityStore.getState();
  if (activity.entries.some((e) => e.id === job.jobId)) return;
  const model = job.metadata.model;
  activity.begin({
    id: job.jobId,
    operation: operationOf(job.modality),
    modelId: typeof model === "string" ? model : "",
    startedAt: job.submittedAt,
  });
}

// The error of an entry whose run ended before the job did. Stored in English and shown in
// the interface's language: the fix-up runs before the language setting may have loaded.
export const INTERRUPTED_ERROR = "Interrupted — the app closed before this finished.";

// Entries the file held as "running" can no longer finish in this run: one whose job is
// still remembered waits for recovery, any other failed when the program closed.
export function settle_interrupted_entries(): void {
  const pending = new Set(usePendingJobsStore.getState().jobs.map((j) => j.jobId));
  const activity = useActivityStore.getState();
  for (const id of restored_running_ids()) {
    const entry = activity.entries.find((e) => e.id === id);
    if (entry?.status !== "running") continue;
    if (pending.has(id)) activity.awaitRecovery(id);
    else activity.fail(id, INTERRUPTED_ERROR);
  }
}

let fixupStarted = false;

// Start-up hook of the main window: settles the entries of an earlier run once per page.
export function useInterruptedJobsFixup(): void {
  useEffect(() => {
    if (fixupStarted) return;
    fixupStarted = true;
    void job_stores_loaded().then(settle_interrupted_entries);
  }, []);
}

export interface RecoveryOptions {
  now?: () => number;
  timing?: JobTiming;
  savers?: Partial<RecoverySavers>;
}

export interface RecoveryOutcome {
  recovered: number;
  discarded: number;
}

async function saveRecovered(folder: string, job: PendingJob, file: File, savers: RecoverySavers): Promise<string | undefined> {
  if (job.modality === "3d") {
    if (!savers.save3d) throw new MissingSaverError("3D");
    await savers.save3d(file, job.metadata);
    return undefined;
  }
  if (job.modality === "video") {
    let video = file;
    if (job.videoExtension) {
      if (!savers.assembleExtension) throw new MissingSaverError("video extension");
      video = await savers.assembleExtension(job.jobId, file);
    }
    return savers.saveVideo(folder, video, job.metadata);
  }
  return savers.saveImage(folder, file, job.metadata);
}

export async function recover_pending_jobs(folder: string, options: RecoveryOptions = {}): Promise<RecoveryOutcome> {
  const now = options.now ?? Date.now;
  const savers = { ...linkedSavers, ...options.savers };
  const discardQuietly = (job: PendingJob) =>
    job.videoExtension ? savers.discardExtension(job.jobId).catch(() => undefined) : Promise.resolve();
  const jobs = usePendingJobsStore.getState().jobs;
  const started = now();
  const expired = jobs.filter((j) => started - j.submittedAt >= PENDING_JOB_MAX_AGE_MS);
  const recoverable = jobs.filter((j) => started - j.submittedAt < PENDING_JOB_MAX_AGE_MS);
  let recovered = 0;
  let discarded = 0;

  for (const job of expired) {
    await discardQuietly(job);
    ensureEntry(job);
    useActivityStore.getState().expire(job.jobId);
    usePendingJobsStore.getState().forget(job.jobId);
    discarded++;
  }

  for (const job of recoverable) {
    ensureEntry(job);
    try {
      const { file } = await resume_job(job.jobId, job.modality, options.timing ? { timing: options.timing } : {});
      const resultPath = await saveRecovered(folder, job, file, savers);
      await discardQuietly(job);
      useActivityStore.getState().complete(job.jobId, { saveState: "saved", ...(resultPath ? { resultPath } : {}) });
      usePendingJobsStore.getState().forget(job.jobId);
      recovered++;
    } catch (error) {
      report_client_error(`job recovery failed (job=${job.jobId} modality=${job.modality})`, error);
      if (is_final_generation_error(error)) {
        await discardQuietly(job);
        useActivityStore.getState().fail(job.jobId, error_message(error));
        usePendingJobsStore.getState().forget(job.jobId);
        discarded++;
      } else {
        // Kept for the next start; the card says so.
        useActivityStore.getState().awaitRecovery(job.jobId);
      }
    }
  }
  return { recovered, discarded };
}

// One recovery per page load, shared by every caller of the hook.
let recoveryRun: Promise<number> | null = null;
let recoveredCount = 0;
const countListeners = new Set<(count: number) => void>();

// Starts the page's one recovery (later calls join it); resolves with the number recovered.
export function start_job_recovery(folder: string): Promise<number> {
  if (recoveryRun) return recoveryRun;
  recoveryRun = (async () => {
    await job_stores_loaded();
    const { recovered } = await recover_pending_jobs(folder);
    return recovered;
  })().then(
    (recovered) => {
      recoveredCount = recovered;
      for (const listener of countListeners) listener(recovered);
      return recovered;
    },
    (error: unknown) => {
      report_client_error("job recovery", error);
      return 0;
    },
  );
  return recoveryRun;
}

// The number of jobs recovered by this start (0 until recovery has run). Recovery starts once
// a gallery folder is configured.
export function useJobRecovery(): number {
  const folder = useSettingsStore((s) => s.galleryFolder);
  const [count, setCount] = useState(recoveredCount);
  useEffect(() => {
    countListeners.add(setCount);
    setCount(recoveredCount);
    return () => {
      countListeners.delete(setCount);
    };
  }, []);
  useEffect(() => {
    if (folder) void start_job_recovery(folder);
  }, [folder]);
  return count;
}

// For tests: the module as it is when the page loads.
export function reset_job_recovery(): void {
  recoveryRun = null;
  recoveredCount = 0;
  fixupStarted = false;
  linkedSavers = { ...DEFAULT_SAVERS };
}
