// The history of audio jobs: one receipt per submitted job (its id, the model's name, the
// task, when it was sent, how it ended and what it cost), newest first, so that a job whose
// run was cut off can be polled again by hand.

import { createPersistedStore } from "@/state/persisted-store";
import { createStoreFileStorage } from "@/state/store-files";
import type { AudioTask } from "./audio-models";

export const AUDIO_RECEIPTS_STORE_NAME = "korvane-audio-receipts";
export const AUDIO_RECEIPTS_LIMIT = 50;

export type AudioReceiptStatus = "pending" | "done" | "failed";

export interface AudioJobReceipt {
  id: string;
  name: string;
  task: AudioTask;
  time: number;
  status: AudioReceiptStatus;
  creditsCharged?: number;
}

interface AudioReceiptsState {
  history: AudioJobReceipt[];
  // Puts the receipt first, in place of one with the same id.
  remember: (receipt: AudioJobReceipt) => void;
  update: (id: string, status: AudioReceiptStatus, creditsCharged?: number) => void;
}

const TASKS: readonly string[] = ["speech", "transcription", "music"];
const STATUSES: readonly string[] = ["pending", "done", "failed"];

function is_receipt(value: unknown): value is AudioJobReceipt {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return (
    typeof r.id === "string" &&
    typeof r.name === "string" &&
    typeof r.task === "string" &&
    TASKS.includes(r.task) &&
    typeof r.time === "number" &&
    Number.isFinite(r.time) &&
    typeof r.status === "string" &&
    STATUSES.includes(r.status) &&
    (r.creditsCharged === undefined || (typeof r.creditsCharged === "number" && Number.isFinite(r.creditsCharged)))
  );
}

export const useAudioReceiptsStore = createPersistedStore<AudioReceiptsState, { history: AudioJobReceipt[] }>(
  (set) => ({
    history: [],
    remember: (receipt) =>
      set((s) => ({ history: [receipt, ...s.history.filter((entry) => entry.id !== receipt.id)].slice(0, AUDIO_RECEIPTS_LIMIT) })),
    update: (id, status, creditsCharged) =>
      set((s) => ({
        history: s.history.map((entry) =>
          entry.id === id ? { ...entry, status, ...(creditsCharged !== undefined ? { creditsCharged } : {}) } : entry,
        ),
      })),
  }),
  {
    name: AUDIO_RECEIPTS_STORE_NAME,
    storage: createStoreFileStorage("audio-receipts.json"),
    partialize: (s) => ({ history: s.history }),
    // Entries that are not receipts are dropped; the rest keep their order.
    merge: (persisted, current) => {
      const stored = typeof persisted === "object" && persisted !== null ? (persisted as { history?: unknown }).history : undefined;
      if (!Array.isArray(stored)) return current;
      return { ...current, history: stored.filter(is_receipt).slice(0, AUDIO_RECEIPTS_LIMIT) };
    },
  },
);
