// The video player of the video views and the gallery: the picture in a zoom-and-pan frame,
// play and pause, frame stepping at the measured frame rate, an A/B loop, the playback speed
// and a seek bar. Local files reach it as asset-server URLs, files as object URLs.

import { RepeatIcon, StepBackIcon, StepForwardIcon, XIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Toggle } from "@/components/ui/toggle";
import { cn } from "@/lib/utils";
import { findShortcutAction, isBlockedByDialog, isInTextField } from "@/shortcuts";
import { useSettingsStore } from "@/state/settings-store";
import { usePanZoom } from "@/viewer";
import { FloatingZoomControls, PlayPauseButton, PlayerButton, SeekBar, TimeReadout, playVideo } from "./player-controls";
import {
  DEFAULT_FRAME_RATE,
  FrameRateMeter,
  type LoopRange,
  PLAYBACK_RATES,
  frameCounter,
  loopJump,
  steppedTime,
  withLoopEnd,
  withLoopStart,
} from "./video-time";

export interface VideoViewportProps {
  src: string;
  className?: string;
  videoRef?: (element: HTMLVideoElement | null) => void;
  onTimeChange?: (currentTime: number, duration: number) => void;
  onNaturalSize?: (size: { width: number; height: number }) => void;
}

const rateLabel = (rate: number) => `${rate}×`;

export function VideoViewport({ src, className, videoRef, onTimeChange, onNaturalSize }: VideoViewportProps) {
  const { t } = useTranslation();
  const elementRef = useRef<HTMLVideoElement | null>(null);
  const containerRef = useRef<HTMLDivElement | null>(null);
  // Measured once per player: the rate of the first clip that plays long enough stays.
  const meterRef = useRef<FrameRateMeter | null>(null);
  meterRef.current ??= new FrameRateMeter();

  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [fps, setFps] = useState(DEFAULT_FRAME_RATE);
  const [loop, setLoop] = useState<LoopRange | null>(null);
  const [loopOn, setLoopOn] = useState(true);
  const [rate, setRate] = useState(1);

  // Handlers of media events and key presses read the latest values from here.
  const latest = useRef({ loop, loopOn, fps, onTimeChange, onNaturalSize, videoRef });
  latest.current = { loop, loopOn, fps, onTimeChange, onNaturalSize, videoRef };

  const togglePlay = useCallback(() => {
    const video = elementRef.current;
    if (!video) return;
    if (video.paused) playVideo(video);
    else video.pause();
  }, []);

  // A left press released without dragging: a pan does not toggle the playback.
  const panZoom = usePanZoom({ onLeftClick: togglePlay });
  const { resetView, mediaRef, handleMediaLoad } = panZoom;

  // Follows the element's time, jumping back into the A/B loop when it ran out of it.
  const followTime = useCallback((video: HTMLVideoElement) => {
    const jump = loopJump(latest.current.loop, video.currentTime);
    if (jump !== null) video.currentTime = jump;
    setTime(video.currentTime);
    latest.current.onTimeChange?.(video.currentTime, video.duration);
  }, []);

  const step = useCallback(
    (direction: -1 | 1) => {
      const video = elementRef.current;
      if (!video) return;
      video.pause();
      video.currentTime = steppedTime(video.currentTime, video.duration, latest.current.fps, direction);
      followTime(video);
    },
    [followTime],
  );

  const setElement = useCallback(
    (video: HTMLVideoElement | null) => {
      elementRef.current = video;
      mediaRef.current = video;
      latest.current.videoRef?.(video);
    },
    [mediaRef],
  );

  // A new clip starts unzoomed, without a loop, at its start.
  useLayoutEffect(() => {
    resetView();
    setLoop(null);
    setTime(0);
    setDuration(0);
    setPlaying(false);
  }, [src, resetView]);

  // The frame rate from the media times of presented frames, where the engine reports them.
  useEffect(() => {
    const video = elementRef.current;
    const meter = meterRef.current;
    if (!video || !meter || meter.done || typeof video.requestVideoFrameCallback !== "function") return;
    let handle = 0;
    const onFrame: VideoFrameRequestCallback = (_now, frame) => {
      if (meter.record(frame.mediaTime)) setFps(meter.fps);
      else handle = video.requestVideoFrameCallback(onFrame);
    };
    handle = video.requestVideoFrameCallback(onFrame);
    return () => video.cancelVideoFrameCallback(handle);
  }, []);

  // While playing, the shown time follows every animation frame.
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const tick = () => {
      const video = elementRef.current;
      if (video) followTime(video);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, followTime]);

  // The shortcut map is read on every press, so a changed binding applies at once.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isInTextField(event.target) || isBlockedByDialog(containerRef.current)) return;
      const action = findShortcutAction(event, useSettingsStore.getState().shortcuts);
      if (action === "playPause") togglePlay();
      else if (action === "previousFrame") step(-1);
      else if (action === "nextFrame") step(1);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [togglePlay, step]);

  const onLoadedMetadata = (video: HTMLVideoElement) => {
    handleMediaLoad({ currentTarget: video });
    setDuration(video.duration);
    latest.current.onNaturalSize?.({ width: video.videoWidth, height: video.videoHeight });
    followTime(video);
  };

  const onEnded = (video: HTMLVideoElement) => {
    if (!latest.current.loopOn || latest.current.loop) return;
    video.currentTime = 0;
    playVideo(video);
  };

  const seek = (seconds: number) => {
    const video = elementRef.current;
    if (!video) return;
    video.currentTime = seconds;
    followTime(video);
  };

  const changeRate = (value: string) => {
    const next = Number(value);
    setRate(next);
    const video = elementRef.current;
    if (!video) return;
    // The default rate outlives a new source, which resets the current one to it.
    video.defaultPlaybackRate = next;
    video.playbackRate = next;
  };

  const currentTime = () => elementRef.current?.currentTime ?? time;
  const loopEnds = [
    {
      mark: "A",
      label: t("videoViewport.setLoopStart"),
      set: (current: LoopRange | null, at: number) => withLoopStart(current, at, elementRef.current?.duration ?? duration),
    },
    { mark: "B", label: t("videoViewport.setLoopEnd"), set: withLoopEnd },
  ];

  return (
    <div ref={containerRef} data-slot="video-viewport" className={cn("flex size-full min-h-0 flex-col gap-2", className)}>
      <div dir="ltr" className="group/viewer relative min-h-0 flex-1 overflow-hidden rounded-md bg-black/80">
        <div
          {...panZoom.viewportProps}
          data-slot="video-viewport-frame"
          className="relative size-full touch-none overflow-hidden select-none [contain:layout_paint]"
          style={{ cursor: panZoom.cursor }}
        >
          <div style={panZoom.contentStyle}>
            <video
              ref={setElement}
              src={src}
              playsInline
              preload="auto"
              className="block size-full max-w-none"
              onLoadedMetadata={(event) => onLoadedMetadata(event.currentTarget)}
              onDurationChange={(event) => setDuration(event.currentTarget.duration)}
              onTimeUpdate={(event) => followTime(event.currentTarget)}
              onSeeked={(event) => followTime(event.currentTarget)}
              onPlay={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onEnded={(event) => onEnded(event.currentTarget)}
            />
          </div>
        </div>
        <FloatingZoomControls panZoom={panZoom} />
      </div>

      <SeekBar time={time} duration={duration} onSeek={seek} />

      <div data-slot="video-viewport-controls" className="flex flex-wrap items-center gap-1.5">
        {/* Earlier frames to the left, as on the seek bar, in every language. */}
        <div dir="ltr" data-slot="video-viewport-transport" className="flex items-center gap-1.5">
          <PlayPauseButton playing={playing} onClick={togglePlay} />
          <PlayerButton label={t("videoViewport.previousFrame")} onClick={() => step(-1)}>
            <StepBackIcon />
          </PlayerButton>
          <PlayerButton label={t("videoViewport.nextFrame")} onClick={() => step(1)}>
            <StepForwardIcon />
          </PlayerButton>
          <TimeReadout time={time} duration={duration} />
          <span data-slot="video-viewport-frame-counter" className="px-1 text-xs text-muted-foreground tabular-nums">
            {frameCounter(time, duration, fps)}
          </span>
        </div>

        <div className="ms-auto flex items-center gap-1.5">
          {loopEnds.map(({ mark, label, set }) => (
            <Button
              key={mark}
              variant={loop ? "secondary" : "outline"}
              size="sm"
              aria-label={label}
              title={label}
              onClick={() => setLoop((current) => set(current, currentTime()))}
            >
              {mark}
            </Button>
          ))}
          <PlayerButton label={t("videoViewport.clearLoop")} disabled={!loop} onClick={() => setLoop(null)}>
            <XIcon />
          </PlayerButton>
          <Toggle
            variant="outline"
            size="sm"
            aria-label={t("videoViewport.loop")}
            title={t("videoViewport.loop")}
            pressed={loopOn}
            onPressedChange={setLoopOn}
          >
            <RepeatIcon />
          </Toggle>
          <Select value={String(rate)} onValueChange={changeRate}>
            <SelectTrigger size="sm" aria-label={t("videoViewport.playbackRate")} title={t("videoViewport.playbackRate")}>
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {PLAYBACK_RATES.map((value) => (
                <SelectItem key={value} value={String(value)}>
                  {rateLabel(value)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      </div>
    </div>
  );
}
