// One model download as the interface runs it, and how its state is shown. The native side
// downloads resumably and answers "Paused" once a pause took effect; progress arrives as
// "model-download-progress" events for every download that runs, so each listener keeps only
// its own file's payloads. A build without a download source for a file (the program has no
// verified release of any) shows where the file goes instead of a download that cannot start.

import { useEffect, useRef } from "react";
import {
  MODEL_DOWNLOAD_PROGRESS_EVENT,
  type DownloadOutcome,
  type ModelDownloadProgress,
  check_model_download_source,
  check_model_exists,
  download_model_file,
} from "@/platform/commands";
import { listen } from "@/platform/events";
import { format_megabytes } from "@/lib/format-megabytes";
import { translateBackendError } from "@/i18n";

// "no-source": missing, and this build cannot download it.
export type ModelFileStatus = "checking" | "missing" | "no-source" | "downloading" | "paused" | "ready" | "error";

// The status of a file after a check of the models folder: ready when it is there, else
// missing when it can be downloaded and no-source when it cannot. A failed question about the
// source counts as a source, so that the download's own answer is shown. Rejects when the
// presence check does.
export async function checked_file_status(filename: string): Promise<"ready" | "missing" | "no-source"> {
  if (await check_model_exists({ filename })) return "ready";
  const offered = await check_model_download_source({ filename }).catch(() => true);
  return offered ? "missing" : "no-source";
}

// Calls `recheck` whenever the window regains the focus while `active`: a user who put the
// file into the models folder comes back to the program.
export function useRecheckOnFocus(active: boolean, recheck: () => void): void {
  const recheckRef = useRef(recheck);
  recheckRef.current = recheck;
  useEffect(() => {
    if (!active) return;
    const onFocus = () => recheckRef.current();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [active]);
}

// Registers the progress listener and waits until the event plugin has answered, so that no
// event of the download is lost, then starts the download. `shouldStart` is asked once the
// listener stands: a caller that went away meanwhile starts nothing (the answer is then null).
// The listener is removed when the download has settled.
export async function run_model_download(
  filename: string,
  onProgress: (progress: ModelDownloadProgress) => void,
  shouldStart: () => boolean = () => true,
): Promise<DownloadOutcome | null> {
  const unlisten = await listen<ModelDownloadProgress>(MODEL_DOWNLOAD_PROGRESS_EVENT, ({ payload }) => {
    if (payload.filename === filename) onProgress(payload);
  });
  try {
    if (!shouldStart()) return null;
    return await download_model_file({ filename });
  } finally {
    unlisten();
  }
}

// The share of the bar, 0 to 100; a total of 0 (no announced length) does not divide by zero.
export function download_percent(progress: ModelDownloadProgress | null): number {
  if (!progress) return 0;
  return Math.min(100, (progress.downloaded / Math.max(1, progress.total)) * 100);
}

export function download_size_pair(progress: ModelDownloadProgress): string {
  return `${format_megabytes(progress.downloaded)} / ${format_megabytes(progress.total)}`;
}

export function download_error_text(error: unknown, t: (key: string) => string): string {
  return translateBackendError(error, t, t("common.downloadFailed"));
}
