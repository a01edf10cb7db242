// Store records that could not be read when their store loaded: a copy of the file that held
// each was kept, and the store went on from its defaults. The shell tells the user once.

import { create } from "zustand";

export interface KeptRecord {
  // The persisted store whose record could not be read.
  store: string;
  // Where the copy of its file was kept.
  copy: string;
}

interface KeptRecordsState {
  kept: KeptRecord[];
  add: (record: KeptRecord) => void;
  dismiss: () => void;
}

export const useKeptRecordsStore = create<KeptRecordsState>()((set) => ({
  kept: [],
  add: (record) => set((s) => ({ kept: [...s.kept, record] })),
  dismiss: () => set({ kept: [] }),
}));
