// Every submitted job whose result has not been saved yet, kept in the settings file so that
// the next start can still fetch and save it.

import { report_client_error } from "@/lib/client-log";
import { createPersistedStore } from "@/state/persisted-store";
import { settingsFileStorage } from "@/state/store-files";
import { type PendingJob, is_pending_job, keep_valid } from "./job-records";

export const PENDING_JOBS_STORE_NAME = "korvane-pending-jobs";

export interface PendingJobsState {
  jobs: PendingJob[];
  // Replaces an entry with the same id, appending the new one.
  remember: (job: PendingJob) => void;
  forget: (jobId: string) => void;
}

// The stored list over the initial one, without the entries that are not pending jobs.
export function merge_pending_jobs(persisted: unknown, current: PendingJobsState): PendingJobsState {
  const stored = typeof persisted === "object" && persisted !== null ? (persisted as { jobs?: unknown }).jobs : undefined;
  const { kept, dropped } = keep_valid(stored, is_pending_job);
  if (dropped > 0) {
    console.error(`Dropped ${dropped} unreadable pending job entries`);
    report_client_error("pending jobs", `dropped ${dropped} unreadable entries`);
  }
  return { ...current, jobs: stored === undefined ? current.jobs : kept };
}

export const usePendingJobsStore = createPersistedStore<PendingJobsState, { jobs: PendingJob[] }>(
  (set) => ({
    jobs: [],
    remember: (job) => set((s) => ({ jobs: [...s.jobs.filter((j) => j.jobId !== job.jobId), job] })),
    forget: (jobId) =>
      set((s) => (s.jobs.some((j) => j.jobId === jobId) ? { jobs: s.jobs.filter((j) => j.jobId !== jobId) } : s)),
  }),
  {
    name: PENDING_JOBS_STORE_NAME,
    storage: settingsFileStorage,
    partialize: (s) => ({ jobs: s.jobs }),
    merge: merge_pending_jobs,
  },
);
