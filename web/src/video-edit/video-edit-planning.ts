// Measuring the edit view's current file against the selected model's input limits, and the
// local conform the view offers when the file does not fit. Both compare `sourceToken` (and,
// for a plan, the file and the limits) when their answer arrives and drop an answer that
// belongs to something the view no longer works on; a conformed copy nobody will use is
// deleted.

import { useEffect } from "react";
import { describe_video_file } from "@/generation";
import { i18n } from "@/i18n";
import {
  type VideoEditData,
  current_file,
  discard_conformed,
  listen_conform_progress,
  request_conform_plan,
  start_conform,
  upload_limit,
  useVideoEditStore,
} from "@/media";
import type { ConformPlan } from "@/platform/commands";
import { type ModelCapabilities, usePricingCatalogStore } from "@/pricing";
import { video_capabilities } from "@/video-generation";

// An extension's source: 10 to 37.01 seconds, exactly 1280 × 720.
export const EXTENSION_MIN_SECONDS = 10;
export const EXTENSION_MAX_SECONDS = 37.01;
export const EXTENSION_WIDTH = 1280;
export const EXTENSION_HEIGHT = 720;

export interface ConformLimits {
  maxHeight: number | null;
  maxSeconds: number | null;
  minSeconds: number | null;
  maxBytes: number | null;
}

const positive = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;

export function conform_limits(capabilities: ModelCapabilities | null, extending: boolean): ConformLimits {
  const input = capabilities?.videoInput;
  const durations = (capabilities?.durationsSeconds ?? []).filter((d) => positive(d) !== null);
  const longest = durations.length > 0 ? Math.max(...durations) : null;
  const shortest = durations.length > 0 ? Math.min(...durations) : null;
  return {
    maxHeight: positive(input?.maxHeight),
    maxSeconds: extending ? EXTENSION_MAX_SECONDS : (positive(input?.maxSeconds) ?? longest),
    minSeconds: extending ? EXTENSION_MIN_SECONDS : shortest,
    maxBytes: positive(input?.maxBytes),
  };
}

// The limits for the store's current model and mode, from the current catalogue.
export function current_conform_limits(state: Pick<VideoEditData, "modelId" | "extensionMode">): ConformLimits {
  return conform_limits(video_capabilities(usePricingCatalogStore.getState().models, state.modelId), state.extensionMode);
}

const sameLimits = (a: ConformLimits, b: ConformLimits) =>
  a.maxHeight === b.maxHeight && a.maxSeconds === b.maxSeconds && a.minSeconds === b.minSeconds && a.maxBytes === b.maxBytes;

const text = (key: string) => i18n.t(key, { ns: ["video", "common"] });

// Only a 1280 × 720 file that already fits can be extended. (An edit is never refused here:
// a file of another size is offered a conform.)
export function extension_refused(plan: ConformPlan): boolean {
  return !plan.already_conforms || plan.source_width !== EXTENSION_WIDTH || plan.source_height !== EXTENSION_HEIGHT;
}

// One plan of the current file while the conform state is "planning".
export async function plan_current_file(): Promise<void> {
  const started = useVideoEditStore.getState();
  const file = current_file(started);
  if (started.conform.kind !== "planning" || file === null) return;
  const token = started.sourceToken;
  const limits = current_conform_limits(started);
  const stillCurrent = () => {
    const now = useVideoEditStore.getState();
    return now.sourceToken === token && current_file(now) === file && sameLimits(current_conform_limits(now), limits);
  };
  let plan: ConformPlan;
  try {
    plan = await request_conform_plan(file, limits.maxHeight, limits.maxSeconds);
  } catch (error) {
    if (!stillCurrent()) return;
    console.error("Could not measure the video", error);
    useVideoEditStore.getState().failPlan(text("edit.conform.unreadable"));
    return;
  }
  if (!stillCurrent()) return;
  const store = useVideoEditStore.getState();
  if (store.extensionMode && extension_refused(plan)) store.failPlan(text("extend.requirements"));
  else store.applyPlan(plan, limits.maxBytes, limits.minSeconds);
}

// Plans again whenever the current file, the token or a limit changes while planning.
export function useVideoEditPlanning(): void {
  const planning = useVideoEditStore((s) => s.conform.kind === "planning");
  const file = useVideoEditStore(current_file);
  const token = useVideoEditStore((s) => s.sourceToken);
  const modelId = useVideoEditStore((s) => s.modelId);
  const extending = useVideoEditStore((s) => s.extensionMode);
  const models = usePricingCatalogStore((s) => s.models);
  const limits = conform_limits(video_capabilities(models, modelId), extending);
  const { maxHeight, maxSeconds, minSeconds, maxBytes } = limits;
  useEffect(() => {
    if (planning) void plan_current_file();
  }, [planning, file, token, maxHeight, maxSeconds, minSeconds, maxBytes]);
}

// Accepting the offer: the conformed copy replaces the current file as the upload, unless
// the view moved on meanwhile (the copy is then deleted) or the copy is still too large (it
// stays owned, and the problem blocks the upload).
export async function accept_conform_offer(): Promise<void> {
  const started = useVideoEditStore.getState();
  const file = current_file(started);
  if (started.conform.kind !== "offered" || file === null) return;
  const { plan } = started.conform;
  const token = started.sourceToken;
  const limits = current_conform_limits(started);
  const moved = () => useVideoEditStore.getState().sourceToken !== token;
  started.setConform({ kind: "running", fraction: 0, plan });
  let unsubscribe: (() => void) | null = null;
  let outputPath: string | null = null;
  try {
    unsubscribe = await listen_conform_progress(({ fraction }) => {
      const now = useVideoEditStore.getState();
      if (now.sourceToken === token && now.conform.kind === "running") now.setConform({ kind: "running", fraction, plan });
    });
    const output = await start_conform(file, limits.maxHeight, limits.maxSeconds);
    outputPath = output.path;
    const { bytes } = await describe_video_file(output.path);
    if (moved()) {
      void discard_conformed(output.path);
      return;
    }
    const store = useVideoEditStore.getState();
    store.useConformed(output.path, plan);
    const limit = upload_limit(limits.maxBytes);
    if (bytes > limit) store.refuseConformed({ kind: "tooLarge", bytes, limit });
  } catch (error) {
    // A copy that was written but cannot be measured is not used.
    if (outputPath !== null) void discard_conformed(outputPath);
    if (moved()) return;
    const store = useVideoEditStore.getState();
    if (String(error).includes("cancelled")) {
      store.setConform({ kind: "offered", plan });
    } else {
      console.error("Conforming the video failed", error);
      store.setConform({ kind: "failed", reason: text("edit.conform.failed") });
    }
  } finally {
    unsubscribe?.();
  }
}

// "42%": the running conform's progress as the panel shows it.
export const conform_percent = (fraction: number): string => `${Math.round(fraction * 100)}%`;
