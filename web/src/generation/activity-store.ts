// What the activity centre shows: every job of this and earlier runs, the last 50, kept in
// "activity.json". The callback that opens a result lives in memory only.

import { report_client_error } from "@/lib/client-log";
import { createPersistedStore } from "@/state/persisted-store";
import { createStoreFileStorage } from "@/state/store-files";
import { type ActivityEntry, type SaveState, is_activity_entry, keep_valid } from "./job-records";

export const ACTIVITY_STORE_NAME = "korvane-activity";
export const ACTIVITY_FILE = "activity.json";
export const MAX_ACTIVITY_ENTRIES = 50;

export const activityFileStorage = createStoreFileStorage(ACTIVITY_FILE);

export type NewActivity = Pick<ActivityEntry, "id" | "operation" | "modelId" | "startedAt" | "viewResult">;

export interface ActivityCompletion {
  saveState: SaveState;
  resultPath?: string;
  viewResult?: () => void;
}

export interface ActivityState {
  entries: ActivityEntry[];
  begin: (entry: NewActivity) => void;
  complete: (id: string, completion: ActivityCompletion) => void;
  fail: (id: string, error: string) => void;
  awaitRecovery: (id: string) => void;
  expire: (id: string) => void;
  dismiss: (id: string) => void;
  // Keeps the running and recovering entries only.
  clearFinished: () => void;
  markAllSeen: () => void;
}

export const is_active_status = (status: ActivityEntry["status"]): boolean =>
  status === "running" || status === "recovering";

// Ids of the entries the file held as "running": jobs of an earlier run that never reached
// an end. The start-up fix-up settles them.
const restoredRunning = new Set<string>();

export function restored_running_ids(): ReadonlySet<string> {
  return restoredRunning;
}

export function merge_activity(persisted: unknown, current: ActivityState): ActivityState {
  const stored = typeof persisted === "object" && persisted !== null ? (persisted as { entries?: unknown }).entries : undefined;
  const { kept, dropped } = keep_valid(stored, is_activity_entry);
  if (dropped > 0) {
    console.error(`Dropped ${dropped} unreadable activity entries`);
    report_client_error("activity", `dropped ${dropped} unreadable entries`);
  }
  for (const entry of kept) if (entry.status === "running") restoredRunning.add(entry.id);
  return { ...current, entries: stored === undefined ? current.entries : kept.slice(-MAX_ACTIVITY_ENTRIES) };
}

const withoutCallback = ({ viewResult: _dropped, ...entry }: ActivityEntry): ActivityEntry => entry;

export const useActivityStore = createPersistedStore<ActivityState, { entries: ActivityEntry[] }>(
  (set) => {
    // Applies `change` to the entry with the id; every change marks the entry unseen.
    const transition = (id: string, change: (entry: ActivityEntry) => ActivityEntry) =>
      set((s) => {
        if (!s.entries.some((e) => e.id === id)) return s;
        const now = Date.now();
        return { entries: s.entries.map((e) => (e.id === id ? { ...change(e), updatedAt: now, seen: false } : e)) };
      });
    return {
      entries: [],
      begin: (entry) =>
        set((s) => ({
          entries: [
            ...s.entries.filter((e) => e.id !== entry.id),
            { ...entry, status: "running" as const, updatedAt: entry.startedAt, seen: false },
          ].slice(-MAX_ACTIVITY_ENTRIES),
        })),
      complete: (id, { saveState, resultPath, viewResult }) =>
        transition(id, ({ error: _cleared, ...e }) => ({
          ...e,
          status: "completed",
          saveState,
          ...(resultPath !== undefined ? { resultPath } : {}),
          ...(viewResult !== undefined ? { viewResult } : {}),
        })),
      fail: (id, error) => transition(id, (e) => ({ ...e, status: "failed", error })),
      awaitRecovery: (id) => transition(id, (e) => ({ ...e, status: "recovering" })),
      expire: (id) => transition(id, (e) => ({ ...e, status: "expired" })),
      dismiss: (id) =>
        set((s) => (s.entries.some((e) => e.id === id) ? { entries: s.entries.filter((e) => e.id !== id) } : s)),
      clearFinished: () => set((s) => ({ entries: s.entries.filter((e) => is_active_status(e.status)) })),
      markAllSeen: () =>
        set((s) => (s.entries.every((e) => e.seen) ? s : { entries: s.entries.map((e) => ({ ...e, seen: true })) })),
    };
  },
  {
    name: ACTIVITY_STORE_NAME,
    storage: activityFileStorage,
    partialize: (s) => ({ entries: s.entries.map(withoutCallback) }),
    merge: merge_activity,
  },
);
