// The system-wide region-capture hotkey, seen from the main window: its registration follows
// the setting, and each press opens the overlay.

import { useEffect } from "react";
import { set_region_capture_hotkey_enabled } from "@/platform/commands";
import { MAIN_WINDOW, currentWindowLabel } from "@/platform/window";
import { useSettingsStore } from "@/state/settings-store";
import { REGION_CAPTURE_HOTKEY_EVENT } from "./capture-events";
import { openCaptureOverlay } from "./open-overlay";
import { useAppEvent } from "./use-app-event";

export function useRegionCaptureHotkey(): void {
  const enabled = useSettingsStore((s) => s.regionCaptureHotkeyEnabled);
  // The overlay's page reads the same settings; only the main window owns the registration.
  const isMainWindow = currentWindowLabel() === MAIN_WINDOW;

  useEffect(() => {
    if (!isMainWindow) return;
    // The command is idempotent, so the run with the default before the stored value is in
    // costs nothing.
    set_region_capture_hotkey_enabled({ enabled }).catch((error: unknown) =>
      console.error("Failed to sync global screenshot hotkey registration", error),
    );
  }, [enabled, isMainWindow]);

  useAppEvent(
    REGION_CAPTURE_HOTKEY_EVENT,
    () => {
      openCaptureOverlay().catch((error: unknown) => console.error("Failed to open the capture overlay", error));
    },
    { target: MAIN_WINDOW, enabled: isMainWindow },
  );
}
