// The price of a video extension: only one model extends, by 3 to 10 whole seconds.

import type { PricingModel } from "@/pricing";

export const EXTENSION_MODEL_ID = "gemini-omni-1.1-flash";

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function estimate_extension_credits(
  models: readonly PricingModel[] | null,
  modelId: string,
  addedSeconds: number,
): number | null {
  if (modelId !== EXTENSION_MODEL_ID || !Number.isInteger(addedSeconds) || addedSeconds < 3 || addedSeconds > 10) {
    return null;
  }
  const extend = models?.find((m) => m.id === modelId)?.operations.extend;
  const base = extend?.baseCredits;
  const multiplier = extend?.durationMultipliers?.[String(addedSeconds)];
  if (!finite(base) || !finite(multiplier)) return null;
  return Math.round(base * multiplier);
}
