export { useAnnouncementsStore } from "./announcements-store";
export { AnnouncementDialog, normalize_announcement_kind } from "./announcement-dialog";
export { AppLockOverlay } from "./app-lock-overlay";
export { type AppLockReason, useAppLockStore } from "./app-lock-store";
export { type UpdatePhase, useAppUpdatePhaseStore } from "./app-update-phase-store";
export { probe_connection, refresh_connection_status, useConnectionCheck } from "./connection-check";
export { DeprecatedVersionScreen } from "./deprecated-version-screen";
export { pick_locale_text } from "./locale-text";
export { UpdateBanner } from "./update-banner";
export { UpdateCheckControls } from "./update-check-controls";
export { check_for_updates_now, run_update_check, useUpdateCheck } from "./update-check";
export { UpdateRequiredScreen } from "./update-required-screen";

// The names the shell's start-up list and footer slot know them by.
export { useConnectionCheck as useServerStatusPoll } from "./connection-check";
export { useUpdateCheck as useStatusHandshake } from "./update-check";
export { UpdateBanner as UpdateIndicator } from "./update-banner";
