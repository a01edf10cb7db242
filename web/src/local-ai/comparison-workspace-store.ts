// The pair of the comparison view, kept across restarts in "comparison.json": the names and
// types of the two images (their bytes lie in the slot files a.bin and b.bin), whether the
// two are swapped, and the chosen mode. The roles map onto the physical slots, so a swap
// exchanges before and after without copying a file.

import { createPersistedStore } from "@/state/persisted-store";
import { createStoreFileStorage } from "@/state/store-files";
import type { CompareMode } from "./image-compare";

export type ComparisonRole = "before" | "after";
export type ComparisonSlot = "a" | "b";

export interface SlotRecord {
  name: string;
  type: string;
}

export interface ComparisonWorkspaceData {
  a: SlotRecord | null;
  b: SlotRecord | null;
  swapped: boolean;
  mode: CompareMode;
}

export interface ComparisonWorkspaceState extends ComparisonWorkspaceData {
  physicalSlotFor: (role: ComparisonRole) => ComparisonSlot;
  metaFor: (role: ComparisonRole) => SlotRecord | null;
  setMeta: (role: ComparisonRole, record: SlotRecord | null) => void;
  setMode: (mode: CompareMode) => void;
  swap: () => void;
  reset: () => void;
}

export const COMPARISON_STORE_NAME = "comparison-workspace";
export const COMPARISON_STORE_FILE = "comparison.json";

const INITIAL: ComparisonWorkspaceData = Object.freeze({ a: null, b: null, swapped: false, mode: "compare" });

// Before lies in a unless swapped; after in the other slot.
export function physical_slot_for(role: ComparisonRole, swapped: boolean): ComparisonSlot {
  return (role === "before") !== swapped ? "a" : "b";
}

// The record of a chosen file; a file without a type is stored as generic bytes.
export function slot_record_of(file: File): SlotRecord {
  return { name: file.name, type: file.type || "application/octet-stream" };
}

export const useComparisonWorkspaceStore = createPersistedStore<ComparisonWorkspaceState, ComparisonWorkspaceData>(
  (set, get) => ({
    ...INITIAL,
    physicalSlotFor: (role) => physical_slot_for(role, get().swapped),
    metaFor: (role) => get()[physical_slot_for(role, get().swapped)],
    setMeta: (role, record) => set({ [physical_slot_for(role, get().swapped)]: record }),
    setMode: (mode) => set({ mode }),
    swap: () => set({ swapped: !get().swapped }),
    reset: () => set({ ...INITIAL }),
  }),
  {
    name: COMPARISON_STORE_NAME,
    storage: createStoreFileStorage(COMPARISON_STORE_FILE),
    partialize: ({ a, b, swapped, mode }) => ({ a, b, swapped, mode }),
  },
);
