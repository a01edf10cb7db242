// The waveform of an audio file: channel 0 cut into 200 equal slices, one bar per slice as
// tall as the slice's loudest sample, the played part fully drawn and the rest faint, with a
// line at the play position.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";

export const WAVEFORM_BARS = 200;
const WIDTH = 600;
const HEIGHT = 80;

// The loudest absolute sample of each of `count` equal slices.
export function waveform_peaks(samples: Float32Array, count = WAVEFORM_BARS): number[] {
  const peaks: number[] = [];
  for (let bar = 0; bar < count; bar += 1) {
    const from = Math.floor((bar * samples.length) / count);
    const to = Math.floor(((bar + 1) * samples.length) / count);
    let peak = 0;
    for (let i = from; i < to; i += 1) peak = Math.max(peak, Math.abs(samples[i] as number));
    peaks.push(peak);
  }
  return peaks;
}

export interface AudioWaveformProps {
  // The encoded audio file.
  bytes: Uint8Array;
  // The played part, 0 to 1.
  progress?: number;
  onDuration?: (seconds: number) => void;
  className?: string;
}

function draw(canvas: HTMLCanvasElement, peaks: readonly number[], progress: number) {
  const context = canvas.getContext("2d");
  if (!context) return;
  context.clearRect(0, 0, WIDTH, HEIGHT);
  const colour = getComputedStyle(canvas).color || "#888";
  context.fillStyle = colour;
  const playedBars = progress * peaks.length;
  peaks.forEach((peak, bar) => {
    const height = Math.max(2, 70 * peak);
    context.globalAlpha = bar < playedBars ? 1 : 0.25;
    context.fillRect(bar * 3, (HEIGHT - height) / 2, 2, height);
  });
  context.globalAlpha = 1;
  context.fillRect(Math.round(progress * WIDTH), 0, 1, HEIGHT);
}

export function AudioWaveform({ bytes, progress = 0, onDuration, className }: AudioWaveformProps) {
  const { t } = useTranslation("audio");
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [peaks, setPeaks] = useState<number[] | null>(null);
  const durationRef = useRef(onDuration);
  durationRef.current = onDuration;

  useEffect(() => {
    let live = true;
    setPeaks(null);
    const Context = typeof AudioContext === "undefined" ? null : AudioContext;
    if (!Context) return;
    const context = new Context();
    // decodeAudioData takes the buffer over, so it gets a copy.
    context
      .decodeAudioData(bytes.slice().buffer)
      .then((decoded) => {
        if (!live) return;
        setPeaks(waveform_peaks(decoded.getChannelData(0)));
        durationRef.current?.(decoded.duration);
      })
      .catch(() => undefined)
      .finally(() => void context.close().catch(() => undefined));
    return () => {
      live = false;
    };
  }, [bytes]);

  useEffect(() => {
    if (canvasRef.current && peaks) draw(canvasRef.current, peaks, progress);
  }, [peaks, progress]);

  return (
    <canvas
      ref={canvasRef}
      width={WIDTH}
      height={HEIGHT}
      role="img"
      aria-label={t("waveform.label")}
      data-slot="audio-waveform"
      data-waveform-ready={peaks ? "true" : undefined}
      dir="ltr"
      className={cn("text-brand h-20 w-full", className)}
    />
  );
}
