// The player of an audio result: play and pause, a seek slider, the position and the length,
// and the volume. While it plays it reports the position, as a fraction of the length, on
// every animation frame, so that a waveform beside it can follow.

import { Pause, Play } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import { cn } from "@/lib/utils";

export interface AudioResultPlayerProps {
  src: string;
  // The decoded length; while there is none, the length the media states.
  durationHint?: number;
  onProgress?: (fraction: number) => void;
  // A place to move to, asked from outside (a caption's time); a new `id` asks again.
  seekRequest?: { time: number; id: number } | null;
  // The waveform, drawn over the seek slider's width so that a point of either is one time.
  waveform?: ReactNode;
  className?: string;
}

// Minutes, a colon and two-digit seconds: 0:07, 12:30.
export function format_audio_time(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// The length in the same form, to the nearest second: a decoded length falls a hair short of
// the whole seconds it holds (2.99997 s), and a result shorter than a second still reads 0:01.
export function format_audio_length(seconds: number): string {
  const known = Number.isFinite(seconds) && seconds > 0;
  return format_audio_time(known ? Math.max(1, Math.round(seconds)) : 0);
}

// The hint when there is one (the decoded length: this webview's own MP4 recordings state a
// wrong length in their header), else the length the media states.
const media_length = (audio: HTMLAudioElement, hint: number) =>
  hint > 0 ? hint : Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : 0;

export function AudioResultPlayer({ src, durationHint = 0, onProgress, seekRequest, waveform, className }: AudioResultPlayerProps) {
  const { t } = useTranslation("audio");
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [mediaDuration, setMediaDuration] = useState(0);
  const [volume, setVolume] = useState(1);
  const duration = durationHint > 0 ? durationHint : mediaDuration;
  const report = useRef(onProgress);
  report.current = onProgress;

  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const follow = () => {
      const audio = audioRef.current;
      if (audio) {
        setPosition(audio.currentTime);
        const length = media_length(audio, durationHint);
        if (length > 0) report.current?.(Math.min(1, audio.currentTime / length));
      }
      frame = requestAnimationFrame(follow);
    };
    frame = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(frame);
  }, [playing, durationHint]);

  const toggle = () => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.paused) void audio.play().catch(() => setPlaying(false));
    else audio.pause();
  };

  const seek = (time: number) => {
    const audio = audioRef.current;
    if (audio) audio.currentTime = time;
    setPosition(time);
    if (duration > 0) report.current?.(time / duration);
  };

  useEffect(() => {
    if (!seekRequest) return;
    const audio = audioRef.current;
    if (audio) audio.currentTime = seekRequest.time;
    setPosition(seekRequest.time);
    const length = audio ? media_length(audio, durationHint) : durationHint;
    if (length > 0) report.current?.(Math.min(1, seekRequest.time / length));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new request moves the player, not a new length
  }, [seekRequest]);

  return (
    <div data-slot="audio-player" className={cn("flex items-end gap-3", className)}>
      <audio
        ref={audioRef}
        src={src}
        preload="metadata"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onLoadedMetadata={(event) => {
          const length = event.currentTarget.duration;
          if (Number.isFinite(length)) setMediaDuration(length);
        }}
        onTimeUpdate={(event) => {
          const audio = event.currentTarget;
          setPosition(audio.currentTime);
          const length = media_length(audio, durationHint);
          if (length > 0) report.current?.(Math.min(1, audio.currentTime / length));
        }}
      />
      <Button size="icon" variant="outline" onClick={toggle} aria-label={playing ? t("player.pause") : t("player.play")} data-audio-playing={playing || undefined}>
        {playing ? <Pause /> : <Play />}
      </Button>
      <div data-slot="audio-player-timeline" className="flex min-w-24 flex-1 flex-col gap-2 pb-2">
        {waveform}
        {/* Time runs left to right in every language, as the waveform does. */}
        <Slider
          dir="ltr"
          aria-label={t("player.seek")}
          min={0}
          max={Math.max(duration, 0.01)}
          step={0.01}
          value={[Math.min(position, Math.max(duration, 0.01))]}
          onValueChange={([value]) => seek(value ?? 0)}
        />
      </div>
      <span dir="ltr" className="text-muted-foreground font-mono text-xs tabular-nums" data-audio-time>
        {format_audio_time(position)} / {format_audio_length(duration)}
      </span>
      <Slider
        className="w-20"
        aria-label={t("player.volume")}
        min={0}
        max={1}
        step={0.05}
        value={[volume]}
        onValueChange={([value]) => {
          const level = value ?? 1;
          setVolume(level);
          if (audioRef.current) audioRef.current.volume = level;
        }}
      />
    </div>
  );
}
