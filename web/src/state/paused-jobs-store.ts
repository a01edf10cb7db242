// How many generation-job calls are waiting for the account to be reconnected after the server
// refused the key: raised and lowered by the job client, shown by the account view. Held in
// memory only; never below 0.

import { create } from "zustand";

export interface PausedJobsState {
  pausedJobCount: number;
  increment: () => void;
  decrement: () => void;
}

export const usePausedJobsStore = create<PausedJobsState>()((set) => ({
  pausedJobCount: 0,
  increment: () => set((s) => ({ pausedJobCount: s.pausedJobCount + 1 })),
  decrement: () => set((s) => ({ pausedJobCount: Math.max(0, s.pausedJobCount - 1) })),
}));
