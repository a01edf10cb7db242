// Storyboard beats: a clip split into shots, each with its own text, its share of the clip
// (its weight) and its own preset choices. Spans are derived from the weights: every end is
// rounded to the step, every beat keeps at least the minimum length, and the last one ends
// at the clip's end.

import type { ModelCapabilities } from "@/pricing";
import { type ActivePresetSelection, type PresetAxes, active_preset_selections } from "@/presets";

export interface VideoBeat {
  id: string;
  text: string;
  weight: number;
  presetEnabled: Record<string, boolean>;
  presetAxisSelections: Record<string, PresetAxes>;
}

export interface BeatSpan {
  start: number;
  end: number;
}

export interface JobBeat extends BeatSpan {
  text: string;
  presets: ActivePresetSelection[];
}

export const DEFAULT_BEAT_STEP_SECONDS = 0.5;
export const MAX_BEATS = 8;

// Keeps sums of steps such as 0.1 free of binary noise.
const tidy = (value: number) => Math.round(value * 1e6) / 1e6;

export const round_to_step = (value: number, step: number) => tidy(Math.round(value / step) * step);

export function beat_step(capabilities: ModelCapabilities | null): number {
  const step = capabilities?.beatDurationStepSeconds;
  return typeof step === "number" && Number.isFinite(step) && step > 0 ? step : DEFAULT_BEAT_STEP_SECONDS;
}

export const minimum_beat_length = (count: number, duration: number, step: number) => Math.min(step, duration / Math.max(count, 1));

export function beat_spans(beats: readonly Pick<VideoBeat, "weight">[], duration: number, step = DEFAULT_BEAT_STEP_SECONDS): BeatSpan[] {
  const count = beats.length;
  const sum = beats.reduce((total, beat) => total + beat.weight, 0);
  const whole = sum === 0 ? 1 : sum;
  const minimum = minimum_beat_length(count, duration, step);
  const spans: BeatSpan[] = [];
  let start = 0;
  beats.forEach((beat, index) => {
    const end =
      index === count - 1
        ? duration
        : Math.min(
            tidy(duration - (count - 1 - index) * minimum),
            Math.max(tidy(start + minimum), round_to_step(start + (beat.weight / whole) * duration, step)),
          );
    spans.push({ start, end });
    start = end;
  });
  return spans;
}

// The weights after moving the end of beat `index` to `time`: each beat's span length, with
// the boundary kept at least the minimum length inside both neighbours. Null when there is no
// such boundary.
export function weights_after_boundary(
  beats: readonly Pick<VideoBeat, "weight">[],
  duration: number,
  index: number,
  time: number,
  step: number,
): number[] | null {
  const count = beats.length;
  if (!(index >= 0 && index + 1 < count)) return null;
  const spans = beat_spans(beats, duration, step);
  const minimum = minimum_beat_length(count, duration, step);
  const current = spans[index]!;
  const next = spans[index + 1]!;
  const boundary = Math.min(Math.max(round_to_step(time, step), tidy(current.start + minimum)), tidy(next.end - minimum));
  return spans.map((span, position) => {
    if (position === index) return tidy(boundary - span.start);
    if (position === index + 1) return tidy(span.end - boundary);
    return tidy(span.end - span.start);
  });
}

// The weights after giving beat `index` that length: its end moves, or for the last beat the
// boundary before it.
export function weights_after_length(
  beats: readonly Pick<VideoBeat, "weight">[],
  duration: number,
  index: number,
  length: number,
  step: number,
): number[] | null {
  const count = beats.length;
  if (count < 2 || index < 0 || index >= count) return null;
  if (index < count - 1) {
    const span = beat_spans(beats, duration, step)[index]!;
    return weights_after_boundary(beats, duration, index, span.start + length, step);
  }
  return weights_after_boundary(beats, duration, index - 1, duration - length, step);
}

// The lengths the beat may be given: from the minimum to its own length plus its neighbour's
// (the next beat's, or the previous one's for the last beat) less the minimum. Null with fewer
// than two beats.
export function beat_length_range(
  beats: readonly Pick<VideoBeat, "id" | "weight">[],
  beatId: string | null,
  duration: number,
  step: number,
): { min: number; max: number } | null {
  const count = beats.length;
  const index = beats.findIndex((beat) => beat.id === beatId);
  if (count < 2 || index < 0) return null;
  const spans = beat_spans(beats, duration, step);
  const minimum = minimum_beat_length(count, duration, step);
  const length = (span: BeatSpan) => span.end - span.start;
  const neighbour = index === count - 1 ? spans[index - 1]! : spans[index + 1]!;
  return { min: minimum, max: tidy(length(spans[index]!) + length(neighbour) - minimum) };
}

// The beats a job sends: none unless beats are on and the model takes them; blank beats are
// left out and the others share the whole clip.
export function job_beats(
  form: { useBeats: boolean; beats: readonly VideoBeat[]; durationSeconds: number },
  capabilities: ModelCapabilities | null,
): JobBeat[] | null {
  if (!form.useBeats || capabilities?.supportsBeats !== true) return null;
  const written = form.beats.filter((beat) => beat.text.trim() !== "");
  const spans = beat_spans(written, form.durationSeconds, beat_step(capabilities));
  return written.map((beat, index) => ({
    start: spans[index]!.start,
    end: spans[index]!.end,
    text: beat.text.trim(),
    presets: active_preset_selections(beat),
  }));
}

// Seconds as shown on the timeline: whole numbers as they are, others with one decimal.
export const format_beat_seconds = (seconds: number) => (Number.isInteger(seconds) ? String(seconds) : seconds.toFixed(1));
