// The interface side of the native conform planner: what a source measures and what fitting
// it to a provider's limits would change.

import { type ConformPlan, plan_video_conform } from "@/platform/commands";

export function request_conform_plan(
  path: string,
  maxHeight: number | null = null,
  maxSeconds: number | null = null,
): Promise<ConformPlan> {
  return plan_video_conform({ sourcePath: path, maxHeight, maxSeconds });
}
