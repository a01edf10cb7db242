// Shared by this folder's tests: status answers and a clean start of its stores.

import { useAccountRequiredStore } from "@/notifications";
import type { Announcement, UpdateCheckResult } from "@/platform/commands";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { useAnnouncementsStore } from "./announcements-store";
import { useAppLockStore } from "./app-lock-store";
import { useAppUpdatePhaseStore } from "./app-update-phase-store";
import { reset_update_banner } from "./update-banner";
import { reset_update_check_order } from "./update-check";

export function answer(fields: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  return {
    status: "ok",
    latestVersion: "2.0.0",
    mandatory: false,
    notes: "",
    migrationUrl: "",
    accountRequired: false,
    announcements: [],
    ...fields,
  };
}

export function announcement(id: string, fields: Partial<Announcement> = {}): Announcement {
  return { id, kind: "info", blocking: false, dismissAfterSeconds: 0, title: { en: `Title ${id}` }, body: {}, link: null, ...fields };
}

export function resetServerLinkStores(): void {
  reset_update_check_order();
  reset_update_banner();
  useAnnouncementsStore.setState({ active: [], dismissedIds: [] });
  useAppLockStore.setState({ blocked: false, reason: null, handshake: null });
  useAppUpdatePhaseStore.setState({ phase: "checking", progress: null, handshake: null });
  useAccountRequiredStore.setState({ accountRequired: false });
  useConnectionStatusStore.setState({ status: "connecting" });
}
