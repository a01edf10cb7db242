// The app lock: set by a status check that says the running version must be updated or is
// no longer supported, with the check's answer that the lock screen reads. Kept in
// settings.json, so a locked program comes back locked after a restart before any check.

import type { UpdateCheckResult } from "@/platform/commands";
import { createPersistedStore, dataFields } from "@/state/persisted-store";
import { settingsFileStorage } from "@/state/store-files";

export type AppLockReason = "deprecated" | "update_required";

export interface AppLockData {
  blocked: boolean;
  reason: AppLockReason | null;
  handshake: UpdateCheckResult | null;
}

export interface AppLockState extends AppLockData {
  setLock: (reason: AppLockReason, result: UpdateCheckResult) => void;
  clearLock: () => void;
}

export const APP_LOCK_STORE_NAME = "korvane-app-lock";

export const useAppLockStore = createPersistedStore<AppLockState, Partial<AppLockState>>(
  (set) => ({
    blocked: false,
    reason: null,
    handshake: null,
    setLock: (reason, result) => set({ blocked: true, reason, handshake: result }),
    clearLock: () => set({ blocked: false, reason: null, handshake: null }),
  }),
  {
    name: APP_LOCK_STORE_NAME,
    storage: settingsFileStorage,
    partialize: dataFields,
  },
);
