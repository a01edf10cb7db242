// One model download as the interface runs it, and how its state is shown. The native side
// downloads resumably and answers "Paused" once a pause took effect; progress arrives as
// "model-download-progress" events for every download that runs, so each listener keeps only
// its own file's payloads.

import {
  MODEL_DOWNLOAD_PROGRESS_EVENT,
  type DownloadOutcome,
  type ModelDownloadProgress,
  download_model_file,
} from "@/platform/commands";
import { listen } from "@/platform/events";
import { format_megabytes } from "@/lib/format-megabytes";
import { translateBackendError } from "@/i18n";

export type ModelFileStatus = "checking" | "missing" | "downloading" | "paused" | "ready" | "error";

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
