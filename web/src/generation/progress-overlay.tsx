// The layer a generation view shows over itself while a job runs: the stage, the time since
// the job started, the download's size and share, and that the job goes on when the user
// leaves.

import { Check, LoaderCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { format_bytes, format_clock } from "./progress-format";
import type { DownloadProgress } from "./job-api";
import { STAGES, type Stage } from "./runners";

export interface GenerationProgressOverlayProps {
  active: boolean;
  stage: Stage | null;
  startedAt: number | null;
  downloadProgress?: DownloadProgress | null;
  title?: string;
}

function useNow(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

// "1.5 MB / 3.0 MB · 50%", "512 B", "1.0 KB / 2.0 KB".
export function download_text(progress: DownloadProgress): string {
  const { transferredBytes, totalBytes } = progress;
  let text = format_bytes(transferredBytes);
  if (totalBytes !== null) text += ` / ${format_bytes(totalBytes)}`;
  if (totalBytes !== null && totalBytes > 0) text += ` · ${Math.round((transferredBytes / totalBytes) * 100)}%`;
  return text;
}

export function GenerationProgressOverlay({ active, stage, startedAt, downloadProgress, title }: GenerationProgressOverlayProps) {
  const { t } = useTranslation();
  const shown = active && stage !== null;
  const now = useNow(shown);
  if (!shown) return null;
  const index = STAGES.indexOf(stage);
  const downloading = stage === "downloading" && downloadProgress != null;
  const percent =
    downloading && downloadProgress.totalBytes !== null && downloadProgress.totalBytes > 0
      ? Math.min(100, (downloadProgress.transferredBytes / downloadProgress.totalBytes) * 100)
      : null;
  const width = percent ?? ((index + 1) / STAGES.length) * 100;
  return (
    <div
      role="status"
      aria-live="polite"
      data-generation-overlay={stage}
      className="absolute inset-0 z-20 flex flex-col items-center justify-center gap-3 bg-background/80 p-6 text-center backdrop-blur-sm"
    >
      <LoaderCircle className="size-8 animate-spin text-primary" aria-hidden />
      <p className="text-base font-medium">{title ?? t("generationOverlay.title")}</p>
      <p className="tabular-nums text-sm text-muted-foreground" data-elapsed>
        {format_clock(startedAt === null ? null : now - startedAt)}
      </p>
      <p className="text-sm">{t(`generationOverlay.stages.${stage}`)}</p>
      {downloading && (
        <p className="tabular-nums text-xs text-muted-foreground" data-download>
          {download_text(downloadProgress)}
        </p>
      )}
      <p className="max-w-sm text-xs text-muted-foreground">{t("generationOverlay.safeToLeave")}</p>
      <ol className="flex items-center gap-2" aria-hidden>
        {STAGES.map((s, i) => (
          <li
            key={s}
            data-stage-dot={i < index ? "done" : i === index ? "current" : "next"}
            className={cn(
              "flex size-4 items-center justify-center rounded-full border",
              i < index && "border-primary bg-primary text-primary-foreground",
              i === index && "border-primary ring-2 ring-primary/40",
            )}
          >
            {i < index && <Check className="size-3" />}
          </li>
        ))}
      </ol>
      <div className="h-1.5 w-full max-w-xs overflow-hidden rounded-full bg-muted">
        <div
          data-progress-bar
          className={cn("h-full rounded-full bg-primary transition-[width]", percent === null && "animate-pulse")}
          style={{ width: `${width}%` }}
        />
      </div>
    </div>
  );
}
