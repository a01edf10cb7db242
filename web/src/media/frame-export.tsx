// The "Frames" menu under a video: frames saved as PNG files into the gallery folder, and the
// clip's sound track extracted beside them. Also the calls of the native trim, keyframe and
// audio commands that the gallery uses.

import { ImageDownIcon } from "lucide-react";
import { type RefObject, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { save_video_frame } from "@/generation";
import { type TrimResult, extract_audio, trim_video, video_keyframes } from "@/platform/commands";
import { report_client_error } from "@/lib/client-log";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/state/settings-store";
import { type FramePositions, captureFrames } from "./frame-capture";
import { evenlySpacedPositions } from "./video-time";

export function request_trim_video(
  sourcePath: string,
  startSeconds: number,
  endSeconds: number,
  folder: string,
): Promise<TrimResult> {
  return trim_video({ sourcePath, startSeconds, endSeconds, folder });
}

export function request_video_keyframes(sourcePath: string): Promise<number[]> {
  return video_keyframes({ sourcePath });
}

export function request_audio_extraction(sourcePath: string, folder: string): Promise<string> {
  return extract_audio({ sourcePath, folder });
}

export const EVENLY_SPACED_COUNTS = [4, 8, 16] as const;

export interface FrameExportProps {
  videoRef: RefObject<HTMLVideoElement | null>;
  // The video the frames are taken from.
  resultUrl: string;
  // The file on disk; enables the sound track.
  sourcePath?: string;
  className?: string;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// "frame-<start in ms>-01.png", "-02" …: one export's frames sort together and in order.
export const exportFrameName = (startMs: number, index: number) => `frame-${startMs}-${String(index + 1).padStart(2, "0")}.png`;

export function FrameExport({ videoRef, resultUrl, sourcePath, className }: FrameExportProps) {
  const { t } = useTranslation();
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  // `positions` is a list, or a function of the clip's duration as the capture reads it: the
  // player beside the menu may not have loaded its copy yet.
  const exportFrames = async (positions: FramePositions, count: number) => {
    if (!galleryFolder || busy) return;
    const startMs = Date.now();
    const times: number[] = [];
    setBusy(true);
    setMessage(null);
    if (count > 1) setProgress({ done: 0, total: count });
    try {
      const frames = await captureFrames(
        resultUrl,
        positions,
        (index, time) => {
          times[index] = time;
          return exportFrameName(startMs, index);
        },
        (done, total) => setProgress(total > 1 ? { done, total } : null),
      );
      for (const [index, frame] of frames.entries()) await save_video_frame(galleryFolder, frame, times[index]);
    } catch (error) {
      console.error("Frame export failed", error);
      report_client_error("frame export", error);
      setMessage(t("saveToGallery.saveFailed"));
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };
  const currentTime = () => videoRef.current?.currentTime ?? 0;

  const exportAudio = async () => {
    if (!galleryFolder || busy || !sourcePath) return;
    setBusy(true);
    setMessage(null);
    try {
      await request_audio_extraction(sourcePath, galleryFolder);
    } catch (error) {
      const text = errorText(error);
      setMessage(text.includes("NO_AUDIO_TRACK") ? t("frameExport.noAudio") : text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-slot="frame-export" className={cn("flex items-center gap-2", className)}>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm" disabled={!galleryFolder || busy}>
            <ImageDownIcon />
            <span className="tabular-nums">{progress ? `${progress.done}/${progress.total}` : t("frameExport.label")}</span>
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start">
          <DropdownMenuItem onSelect={() => void exportFrames([currentTime()], 1)}>{t("frameExport.current")}</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void exportFrames(["first"], 1)}>{t("frameExport.first")}</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void exportFrames(["last"], 1)}>{t("frameExport.last")}</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void exportFrames(["first", "last"], 2)}>
            {t("frameExport.firstAndLast")}
          </DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuLabel>{t("frameExport.evenlySpaced")}</DropdownMenuLabel>
          {EVENLY_SPACED_COUNTS.map((count) => (
            <DropdownMenuItem
              key={count}
              className="ps-4"
              onSelect={() => void exportFrames((duration) => evenlySpacedPositions(count, duration), count)}
            >
              {t("frameExport.nFrames", { count })}
            </DropdownMenuItem>
          ))}
          {sourcePath && (
            <>
              <DropdownMenuSeparator />
              <DropdownMenuItem onSelect={() => void exportAudio()}>{t("frameExport.audio")}</DropdownMenuItem>
            </>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
      {message && (
        <span role="status" dir="auto" data-slot="frame-export-message" className="text-xs text-muted-foreground">
          {message}
        </span>
      )}
    </div>
  );
}
