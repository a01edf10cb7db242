// Where the app update stands, for the sidebar's banner and the settings view's update line:
// the phase, the last "app-update-progress" payload (never cleared) and the last successful
// check's answer. In memory only: every start begins "checking".

import { create } from "zustand";
import type { UpdateCheckResult, UpdateProgress } from "@/platform/commands";

export type UpdatePhase =
  | "checking"
  | "ok"
  | "downloading"
  | "ready-to-restart"
  | "optional-available"
  | "required-blocking"
  | "deprecated-blocking"
  | "error";

export interface UpdatePhaseState {
  phase: UpdatePhase;
  progress: UpdateProgress | null;
  handshake: UpdateCheckResult | null;
  setPhase: (phase: UpdatePhase) => void;
  setProgress: (progress: UpdateProgress) => void;
  setHandshake: (result: UpdateCheckResult) => void;
}

export const useAppUpdatePhaseStore = create<UpdatePhaseState>()((set) => ({
  phase: "checking",
  progress: null,
  handshake: null,
  setPhase: (phase) => set({ phase }),
  setProgress: (progress) => set({ progress }),
  setHandshake: (handshake) => set({ handshake }),
}));

// Whole percent of a download, at most 100; a total of 0 (unknown) counts as 1 byte.
export function progress_percent(progress: UpdateProgress | null): number {
  if (!progress) return 0;
  return Math.min(100, (progress.downloaded / Math.max(1, progress.total)) * 100);
}
