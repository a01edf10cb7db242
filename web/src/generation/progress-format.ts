// How the progress overlay and the activity cards write times and sizes.

import type { TFunction } from "i18next";

// Minutes (not padded), a colon, two-digit seconds: "0:07", "12:30". "0:00" when unknown.
export function format_clock(elapsedMs: number | null): string {
  if (elapsedMs === null || !Number.isFinite(elapsedMs) || elapsedMs < 0) return "0:00";
  const total = Math.floor(elapsedMs / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

// Whole bytes below 1 KiB, else kilobytes below 1 MiB, else megabytes, one decimal.
export function format_bytes(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

// "42s" below a minute, else "3m 7s" (in the interface language's units).
export function format_activity_elapsed(elapsedMs: number, t: TFunction): string {
  const total = Math.max(0, Math.floor(elapsedMs / 1000));
  if (total < 60) return t("activityCenter.elapsedSeconds", { seconds: total });
  return t("activityCenter.elapsedMinutes", { minutes: Math.floor(total / 60), seconds: total % 60 });
}
