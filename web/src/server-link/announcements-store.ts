// The server's announcements: those of the last successful status check (in memory) and the
// ids the user has dismissed. Only the dismissed ids are kept in settings.json, and they are
// kept for good, also once the server stops sending them.

import type { Announcement } from "@/platform/commands";
import { createPersistedStore } from "@/state/persisted-store";
import { settingsFileStorage } from "@/state/store-files";

export interface AnnouncementsState {
  active: Announcement[];
  dismissedIds: string[];
  setActive: (list: Announcement[]) => void;
  dismiss: (id: string) => void;
}

export const ANNOUNCEMENTS_STORE_NAME = "korvane-announcements";

export const useAnnouncementsStore = createPersistedStore<AnnouncementsState, { dismissedIds: string[] }>(
  (set, get) => ({
    active: [],
    dismissedIds: [],
    setActive: (list) => set({ active: list }),
    dismiss: (id) => {
      if (!get().dismissedIds.includes(id)) set({ dismissedIds: [...get().dismissedIds, id] });
    },
  }),
  {
    name: ANNOUNCEMENTS_STORE_NAME,
    storage: settingsFileStorage,
    partialize: (state) => ({ dismissedIds: state.dismissedIds }),
    merge: (stored, current) => {
      const ids = (stored as { dismissedIds?: unknown } | null)?.dismissedIds;
      return Array.isArray(ids) ? { ...current, dismissedIds: ids.filter((id) => typeof id === "string") } : current;
    },
  },
);

// The announcement to show: the first of the server's list, in its order, not yet dismissed.
export function first_undismissed(active: readonly Announcement[], dismissedIds: readonly string[]): Announcement | null {
  return active.find((a) => !dismissedIds.includes(a.id)) ?? null;
}
