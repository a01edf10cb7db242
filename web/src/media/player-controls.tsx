// The controls the player and the before/after wipe share: labelled icon buttons, play and
// pause, the seek bar, the time readout and the zoom controls floating over the picture.

import { PauseIcon, PlayIcon } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import { type PanZoom, ZoomControls, zoomControlsFor } from "@/viewer";
import { formatVideoTime } from "./video-time";

export function PlayerButton({
  label,
  onClick,
  disabled,
  children,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <Button variant="outline" size="icon-sm" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      {children}
    </Button>
  );
}

export function PlayPauseButton({ playing, onClick }: { playing: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <PlayerButton label={t("videoViewport.playPause")} onClick={onClick}>
      {playing ? <PauseIcon /> : <PlayIcon />}
    </PlayerButton>
  );
}

export const playableDuration = (duration: number) => (Number.isFinite(duration) && duration > 0 ? duration : 0);

// Time runs left to right in every language, as on the trim bar below the gallery's player.
export function SeekBar({ time, duration, onSeek }: { time: number; duration: number; onSeek: (seconds: number) => void }) {
  const { t } = useTranslation();
  const known = playableDuration(duration);
  return (
    <Slider
      dir="ltr"
      aria-label={t("videoViewport.seek")}
      min={0}
      // A bar without a length would place its thumb at 0 ÷ 0.
      max={known || 1}
      step={0.01}
      value={[Math.min(time, known)]}
      disabled={known === 0}
      onValueChange={([seconds]) => onSeek(seconds)}
    />
  );
}

// "current / duration", read left to right in every language.
export function TimeReadout({ time, duration }: { time: number; duration: number }) {
  return (
    <span dir="ltr" data-slot="video-time" className="px-1 text-sm tabular-nums">
      {formatVideoTime(time)} / {formatVideoTime(duration)}
    </span>
  );
}

// At the picture's bottom centre, shown while the pointer is over it or a control has focus.
export function FloatingZoomControls({ panZoom }: { panZoom: PanZoom }) {
  return (
    <div className="absolute bottom-2 left-1/2 z-10 -translate-x-1/2 rounded-lg bg-background/85 p-1 opacity-0 shadow-md transition-opacity group-hover/viewer:opacity-100 focus-within:opacity-100">
      <ZoomControls {...zoomControlsFor(panZoom)} onZoomTo={panZoom.zoomTo} />
    </div>
  );
}

export const playVideo = (video: HTMLVideoElement | null | undefined): void => {
  video?.play().catch((error: unknown) => console.error("Video playback failed", error));
};
