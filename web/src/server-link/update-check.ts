// The status check of the interface: `check_for_app_update`, its answer spread over the
// account-required flag, the announcements, the app lock and the update phase, and the hook
// that runs it at start, every 15 minutes and whenever the API server becomes reachable.
//
// Checks do not wait for each other (start, timer, reconnect and the settings button may
// overlap), so each is numbered when it starts and its answer is applied only if no check that
// started later has applied its own: an older answer never undoes a newer one.

import { useEffect, useRef } from "react";
import { useAccountRequiredStore } from "@/notifications";
import {
  APP_UPDATE_PROGRESS_EVENT,
  type UpdateCheckResult,
  type UpdateProgress,
  check_for_app_update,
} from "@/platform/commands";
import { listen } from "@/platform/events";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { useAnnouncementsStore } from "./announcements-store";
import { useAppLockStore } from "./app-lock-store";
import { useAppUpdatePhaseStore } from "./app-update-phase-store";
import { download_through_busy } from "./update-download";

export const UPDATE_CHECK_INTERVAL_MS = 900_000;

let started = 0;
let applied = 0;

// For tests: numbering as on a fresh page.
export function reset_update_check_order(): void {
  started = 0;
  applied = 0;
}

function apply(result: UpdateCheckResult): void {
  useAccountRequiredStore.getState().setAccountRequired(result.accountRequired === true);
  useAnnouncementsStore.getState().setActive(Array.isArray(result.announcements) ? result.announcements : []);
  const lock = useAppLockStore.getState();
  const phase = useAppUpdatePhaseStore.getState();
  phase.setHandshake(result);
  if (result.status === "deprecated") {
    lock.setLock("deprecated", result);
    phase.setPhase("deprecated-blocking");
  } else if (result.status === "update_required") {
    lock.setLock("update_required", result);
    phase.setPhase("required-blocking");
  } else {
    lock.clearLock();
    phase.setPhase(result.status === "update_available" ? "downloading" : "ok");
  }
}

// An optional update's download: its outcome decides the phase only while the phase is still
// "downloading" (no later check locked the app or found the update gone meanwhile).
async function download_optional_update(): Promise<void> {
  const stillDownloading = () => useAppUpdatePhaseStore.getState().phase === "downloading";
  const result = await download_through_busy(stillDownloading);
  if (!stillDownloading()) return;
  if ("outcome" in result) useAppUpdatePhaseStore.getState().setPhase("ready-to-restart");
  else if ("error" in result) useAppUpdatePhaseStore.getState().setPhase("optional-available");
}

// One check. A failed silent check changes nothing; a failed check of the settings view sets
// the phase "error" and nothing else.
export async function run_update_check(silent: boolean): Promise<void> {
  const order = ++started;
  let result: UpdateCheckResult;
  try {
    result = await check_for_app_update();
  } catch {
    if (silent || order < applied) return;
    applied = order;
    useAppUpdatePhaseStore.getState().setPhase("error");
    return;
  }
  if (order < applied) return;
  applied = order;
  apply(result);
  if (result.status === "update_available") await download_optional_update();
}

export function check_for_updates_now(): Promise<void> {
  return run_update_check(false);
}

// Installed once by the application root, after the connection check.
export function useUpdateCheck(): void {
  const wasConnected = useRef<boolean | null>(null);
  if (wasConnected.current === null) wasConnected.current = useConnectionStatusStore.getState().status === "connected";

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    listen<UpdateProgress>(APP_UPDATE_PROGRESS_EVENT, (event) => {
      useAppUpdatePhaseStore.getState().setProgress(event.payload);
    }).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    void run_update_check(true);
    const timer = setInterval(() => void run_update_check(true), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const onStatus = (status: string) => {
      const connected = status === "connected";
      if (connected && !wasConnected.current) void run_update_check(true);
      wasConnected.current = connected;
    };
    onStatus(useConnectionStatusStore.getState().status);
    return useConnectionStatusStore.subscribe((state) => onStatus(state.status));
  }, []);
}
