// Conform plans for the suites of the video tools.
import type { ConformPlan } from "@/platform/commands";

// A 12 s 1080p clip for a 10 s 720p target: scaled and trimmed, not transcoded.
export const SCALED_AND_TRIMMED_PLAN: ConformPlan = {
  source_width: 1920,
  source_height: 1080,
  source_seconds: 12,
  target_width: 1280,
  target_height: 720,
  target_seconds: 10,
  already_conforms: false,
  needs_scaling: true,
  needs_trimming: true,
  needs_transcoding: false,
};

// The plan of a clip that already has the target's size and length.
export const conforming_plan = (width: number, height: number, seconds: number): ConformPlan => ({
  source_width: width,
  source_height: height,
  source_seconds: seconds,
  target_width: width,
  target_height: height,
  target_seconds: seconds,
  already_conforms: true,
  needs_scaling: false,
  needs_trimming: false,
  needs_transcoding: false,
});

// A 1280 × 720, 8-second MP4 that already fits, unless told otherwise.
export const conform_plan = (overrides: Partial<ConformPlan> = {}): ConformPlan => ({
  source_width: 1280,
  source_height: 720,
  source_seconds: 8,
  target_width: 1280,
  target_height: 720,
  target_seconds: 8,
  already_conforms: true,
  needs_scaling: false,
  needs_trimming: false,
  needs_transcoding: false,
  ...overrides,
});

// 12 s of 1920 × 1080 for a model that takes 10 s of 720p.
export const NEEDS_CONFORM = conform_plan({
  source_width: 1920,
  source_height: 1080,
  source_seconds: 12,
  target_seconds: 10,
  already_conforms: false,
  needs_scaling: true,
  needs_trimming: true,
});
