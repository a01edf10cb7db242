// One app update download as the interface runs it: `download_app_update`, asked again every
// 2 s while the native side answers "busy" (a download started earlier, by another check or
// before the lock, is still running; once it ends, the next ask finds its installer and
// completes). Stops asking as soon as `wanted` says the outcome no longer matters.

import { type DownloadOutcome, download_app_update } from "@/platform/commands";
import { errorCodeOf } from "@/i18n";

export const BUSY_RETRY_MS = 2000;

export type DownloadResult = { outcome: DownloadOutcome } | { error: unknown } | { abandoned: true };

export async function download_through_busy(wanted: () => boolean): Promise<DownloadResult> {
  for (;;) {
    try {
      return { outcome: await download_app_update() };
    } catch (error) {
      if (errorCodeOf(error) !== "busy") return { error };
    }
    if (!wanted()) return { abandoned: true };
    await new Promise((resolve) => setTimeout(resolve, BUSY_RETRY_MS));
    if (!wanted()) return { abandoned: true };
  }
}
