// Times, frames and loops of the video player, as pure functions: the time format, the
// positions frames are taken at, frame stepping, the frame-rate estimate and the A/B loop.

// Position of a frame to take: the first, the last (a little before the end, where every
// decoder still has a picture) or a time in seconds.
export type FramePosition = "first" | "last" | number;

export const LAST_FRAME_OFFSET_SECONDS = 0.05;
export const DEFAULT_FRAME_RATE = 30;
export const PLAYBACK_RATES = [0.25, 0.5, 1, 1.5, 2] as const;

// Guards the frame index against times a hair below a frame boundary (1.0 s × 24 = 23.999…).
const INDEX_EPSILON = 0.000001;
// The last time a step lands on: just before the end, where the element still shows a frame.
const END_GUARD_SECONDS = 0.0001;

// Minutes, ":", seconds with two decimals padded to five characters: 65.25 reads "1:05.25".
// Rounded to hundredths before the split, so 59.999 reads "1:00.00", never "0:60.00".
export function formatVideoTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00.00";
  const hundredths = Math.round(seconds * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = (hundredths - minutes * 6000) / 100;
  return `${minutes}:${rest.toFixed(2).padStart(5, "0")}`;
}

// The time in seconds a position stands for, within 0 … the last frame. A duration that is
// not known counts as 0.
export function frameTime(position: FramePosition, duration: number): number {
  const known = Number.isFinite(duration) ? duration : 0;
  const last = Math.max(0, known - LAST_FRAME_OFFSET_SECONDS);
  if (position === "first") return 0;
  if (position === "last") return last;
  if (!Number.isFinite(position)) return 0;
  return Math.min(last, Math.max(0, position));
}

const knownDuration = (duration: number) => (Number.isFinite(duration) && duration > 0 ? duration : 0);

// The index of the frame shown at `time`.
export function frameIndex(time: number, fps: number): number {
  return Math.floor(time * fps + INDEX_EPSILON);
}

// The index of the clip's last frame.
export function lastFrameIndex(duration: number, fps: number): number {
  return frameIndex(knownDuration(duration), fps);
}

// Where a step of one frame back (−1) or forward (+1) lands: the middle of the neighbouring
// frame, never before the first frame nor past the end.
export function steppedTime(time: number, duration: number, fps: number, step: -1 | 1): number {
  const index = Math.min(lastFrameIndex(duration, fps), Math.max(0, frameIndex(time, fps) + step));
  return Math.min(index / fps + 0.5 / fps, Math.max(0, knownDuration(duration) - END_GUARD_SECONDS));
}

// The counter beside the time: "index/last · N fps".
export function frameCounter(time: number, duration: number, fps: number): string {
  return `${frameIndex(time, fps)}/${lastFrameIndex(duration, fps)} · ${fps} fps`;
}

// Estimates the frame rate from the media times of presented frames: the intervals strictly
// between 0 and 1 s are kept (a pause, a seek or a repeated frame gives others); after 12 the
// median decides. A rate outside 8 … 121 fps keeps the default. Either way measuring ends.
export class FrameRateMeter {
  static readonly SAMPLES = 12;
  fps = DEFAULT_FRAME_RATE;
  done = false;
  private readonly intervals: number[] = [];
  private previous: number | null = null;

  // Records one presented frame; answers whether measuring has ended.
  record(mediaTime: number): boolean {
    if (this.done) return true;
    if (this.previous !== null) {
      const interval = mediaTime - this.previous;
      if (interval > 0 && interval < 1) this.intervals.push(interval);
    }
    this.previous = mediaTime;
    if (this.intervals.length < FrameRateMeter.SAMPLES) return false;
    const sorted = [...this.intervals].sort((a, b) => a - b);
    const fps = 1 / sorted[Math.floor(sorted.length / 2)];
    if (fps >= 8 && fps <= 121) this.fps = Math.round(fps);
    this.done = true;
    return true;
  }
}

export interface LoopRange {
  start: number;
  end: number;
}

// Loop ends closer than this are no loop.
const MIN_LOOP_SECONDS = 0.01;
// Playing up to this far before the loop runs into it rather than jumping.
const LOOP_LEAD_IN_SECONDS = 0.25;

// Where the player jumps to at `time` under the A/B loop, or null to play on. The ends may be
// in either order.
export function loopJump(loop: LoopRange | null, time: number): number | null {
  if (!loop) return null;
  const earlier = Math.min(loop.start, loop.end);
  const later = Math.max(loop.start, loop.end);
  if (later - earlier < MIN_LOOP_SECONDS) return null;
  return time >= later || time < earlier - LOOP_LEAD_IN_SECONDS ? earlier : null;
}

// "A" at `time`: the loop's start, keeping its end (else the clip's end).
export function withLoopStart(loop: LoopRange | null, time: number, duration: number): LoopRange {
  return { start: time, end: loop?.end ?? knownDuration(duration) };
}

// "B" at `time`: the loop's end, keeping its start (else 0).
export function withLoopEnd(loop: LoopRange | null, time: number): LoopRange {
  return { start: loop?.start ?? 0, end: time };
}

// `count` frames spread evenly over the clip, each in the middle of its share; only the
// first frame when the duration is not known.
export function evenlySpacedPositions(count: number, duration: number): FramePosition[] {
  if (!Number.isFinite(duration) || duration <= 0) return ["first"];
  return Array.from({ length: count }, (_, i) => ((i + 0.5) / count) * duration);
}
