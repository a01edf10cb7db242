// Two videos in one zoomed frame, wiped against each other: the result ("after", the master,
// playing with sound) left of the split line, the source ("before", muted) right of it. The
// source follows the master's time; pausing gives an exact comparison.

import { type PointerEvent as ReactPointerEvent, type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { usePanZoom } from "@/viewer";
import { FloatingZoomControls, PlayPauseButton, SeekBar, TimeReadout, playVideo } from "./player-controls";

export interface CompareVideo {
  url: string;
  label: string;
}

export interface VideoCompareProps {
  before: CompareVideo;
  after: CompareVideo;
  className?: string;
}

// Farther apart than this, the source is set to the master's time.
export const RESYNC_SECONDS = 0.12;

// The split in percent of the frame's width for a pointer at clientX, within 0 … 100.
export function splitPercent(clientX: number, left: number, width: number): number {
  if (!(width > 0)) return 50;
  return Math.min(100, Math.max(0, ((clientX - left) / width) * 100));
}

// The clip paths of the two layers at a split.
export function compareInsets(split: number): { after: string; before: string } {
  return { after: `inset(0 ${100 - split}% 0 0)`, before: `inset(0 0 0 ${split}%)` };
}

export function VideoCompare({ before, after, className }: VideoCompareProps) {
  const { t } = useTranslation();
  const panZoom = usePanZoom();
  const { resetView, mediaRef, handleMediaLoad } = panZoom;
  const frameRef = useRef<HTMLDivElement | null>(null);
  const beforeRef = useRef<HTMLVideoElement | null>(null);
  const [split, setSplit] = useState(50);
  const [dragging, setDragging] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);

  // New videos start unzoomed, split in the middle, at their start.
  useLayoutEffect(() => {
    resetView();
    setSplit(50);
    setTime(0);
    setDuration(0);
    setPlaying(false);
  }, [before.url, after.url, resetView]);

  const master = () => mediaRef.current;

  const resync = (masterTime: number) => {
    const other = beforeRef.current;
    if (other && Math.abs(other.currentTime - masterTime) > RESYNC_SECONDS) other.currentTime = masterTime;
  };

  const togglePlay = () => {
    const video = master();
    if (!video) return;
    if (video.paused) {
      resync(video.currentTime);
      playVideo(video);
      playVideo(beforeRef.current);
    } else {
      video.pause();
      beforeRef.current?.pause();
    }
  };

  const seek = (seconds: number) => {
    const video = master();
    if (video) video.currentTime = seconds;
    if (beforeRef.current) beforeRef.current.currentTime = seconds;
    setTime(seconds);
  };

  const onMasterEnded = () => {
    seek(0);
    playVideo(master());
    playVideo(beforeRef.current);
  };

  const moveSplit = (clientX: number) => {
    const frame = frameRef.current;
    if (!frame) return;
    const rect = frame.getBoundingClientRect();
    setSplit(splitPercent(clientX, rect.left, rect.width));
  };
  const onHandleDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    // Moving the line must not also pan the frame.
    event.stopPropagation();
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    setDragging(true);
    moveSplit(event.clientX);
  };
  const onHandleMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    event.stopPropagation();
    moveSplit(event.clientX);
  };
  const onHandleUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    event.stopPropagation();
    setDragging(false);
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  const { ref: panZoomFrameRef, ...frameHandlers } = panZoom.viewportProps;
  const setFrame = (element: HTMLDivElement | null) => {
    frameRef.current = element;
    panZoomFrameRef(element);
  };

  const insets = compareInsets(split);
  // WebKit paints no layer of its own (will-change) inside a clip-path.
  const contentStyle = { ...panZoom.contentStyle, willChange: "auto" };
  const layer = (slot: string, clipPath: string, video: ReactNode, label: ReactNode) => (
    <div data-slot={slot} className="absolute inset-0" style={{ clipPath }}>
      <div style={contentStyle}>{video}</div>
      {label}
    </div>
  );
  const badge = "pointer-events-none absolute top-2 rounded-md px-2 py-0.5 text-xs font-medium shadow-sm";

  return (
    <div data-slot="video-compare" className={cn("flex size-full min-h-0 flex-col gap-2", className)}>
      <div dir="ltr" className="group/viewer relative min-h-0 flex-1 overflow-hidden rounded-md bg-black/80">
        <div
          ref={setFrame}
          {...frameHandlers}
          data-slot="video-compare-frame"
          className="relative size-full touch-none overflow-hidden select-none [contain:layout_paint]"
          style={{ cursor: panZoom.cursor }}
        >
          {layer(
            "video-compare-before",
            insets.before,
            <video
              ref={beforeRef}
              src={before.url}
              muted
              playsInline
              preload="auto"
              className="block size-full max-w-none"
            />,
            <span className={cn(badge, "right-2 bg-background/85 text-foreground")}>{before.label}</span>,
          )}
          {layer(
            "video-compare-after",
            insets.after,
            <video
              ref={mediaRef}
              src={after.url}
              playsInline
              preload="auto"
              className="block size-full max-w-none"
              onLoadedMetadata={(event) => {
                handleMediaLoad({ currentTarget: event.currentTarget });
                setDuration(event.currentTarget.duration);
              }}
              onDurationChange={(event) => setDuration(event.currentTarget.duration)}
              onTimeUpdate={(event) => {
                setTime(event.currentTarget.currentTime);
                resync(event.currentTarget.currentTime);
              }}
              onPlay={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onEnded={onMasterEnded}
            />,
            <span className={cn(badge, "left-2 bg-brand text-white")}>{after.label}</span>,
          )}
          <div
            aria-hidden="true"
            className="pointer-events-none absolute inset-y-0 w-px -translate-x-1/2 bg-brand"
            style={{ left: `${split}%` }}
          />
          <div
            data-slot="video-compare-handle"
            data-dragging={dragging ? "true" : undefined}
            className="absolute inset-y-0 flex w-6 -translate-x-1/2 cursor-ew-resize touch-none items-center justify-center"
            style={{ left: `${split}%` }}
            onPointerDown={onHandleDown}
            onPointerMove={onHandleMove}
            onPointerUp={onHandleUp}
            onPointerCancel={onHandleUp}
          >
            <div className="size-8 shrink-0 rounded-full border-2 border-white bg-brand shadow-md" />
          </div>
        </div>
        <FloatingZoomControls panZoom={panZoom} />
      </div>

      <SeekBar time={time} duration={duration} onSeek={seek} />
      <div data-slot="video-compare-controls" className="flex items-center gap-2">
        <PlayPauseButton playing={playing} onClick={togglePlay} />
        <TimeReadout time={time} duration={duration} />
        {playing && (
          <span data-slot="video-compare-hint" className="ms-auto text-xs text-muted-foreground">
            {t("videoCompare.pauseForExact")}
          </span>
        )}
      </div>
    </div>
  );
}
