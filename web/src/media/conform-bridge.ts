// The interface side of the native conform commands: what a source measures and what fitting
// it to a provider's limits would change, the conformed copy itself with its progress, the
// cancel, and the removal of a copy no longer needed.

import {
  CONFORM_PROGRESS_EVENT,
  type ConformPlan,
  type ConformProgress,
  type ConformedVideo,
  cancel_video_conform,
  conform_video,
  discard_conformed_video,
  plan_video_conform,
} from "@/platform/commands";
import { listen } from "@/platform/events";

export function request_conform_plan(
  path: string,
  maxHeight: number | null = null,
  maxSeconds: number | null = null,
): Promise<ConformPlan> {
  return plan_video_conform({ sourcePath: path, maxHeight, maxSeconds });
}

export function start_conform(
  path: string,
  maxHeight: number | null = null,
  maxSeconds: number | null = null,
): Promise<ConformedVideo> {
  return conform_video({ sourcePath: path, maxHeight, maxSeconds });
}

export async function cancel_conform(): Promise<void> {
  await cancel_video_conform();
}

// Never rejects: a copy that cannot be deleted stays in the private temporary folder, which
// goes with the process.
export async function discard_conformed(path: string): Promise<void> {
  try {
    await discard_conformed_video({ path });
  } catch (error) {
    console.warn("Could not discard the conformed upload", error);
  }
}

export function listen_conform_progress(callback: (progress: ConformProgress) => void): Promise<() => void> {
  return listen<ConformProgress>(CONFORM_PROGRESS_EVENT, (event) => callback(event.payload));
}

// "1920×1080 · 12.0s", followed by " → 1280×720 · 10.0s" when conforming changes the size or
// the length (a copy that is only re-encoded looks the same).
export function conform_plan_summary(plan: ConformPlan): string {
  const source = `${plan.source_width}×${plan.source_height} · ${plan.source_seconds.toFixed(1)}s`;
  if (plan.already_conforms || !(plan.needs_scaling || plan.needs_trimming)) return source;
  return `${source} → ${plan.target_width}×${plan.target_height} · ${plan.target_seconds.toFixed(1)}s`;
}
