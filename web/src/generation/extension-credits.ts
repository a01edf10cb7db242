// The price of a video extension: only one model extends, by 3 to 10 whole seconds.

export const EXTENSION_MODEL_ID = "gemini-omni-1.1-flash";

// What the estimate reads of a catalogue model.
export interface ExtensionPricedModel {
  id: string;
  operations: Record<string, { baseCredits?: number; durationMultipliers?: Record<string, number> } | undefined>;
}

export function estimate_extension_credits(
  models: readonly ExtensionPricedModel[] | null,
  modelId: string,
  addedSeconds: number,
): number | null {
  if (modelId !== EXTENSION_MODEL_ID || !Number.isInteger(addedSeconds) || addedSeconds < 3 || addedSeconds > 10) {
    return null;
  }
  const extend = models?.find((m) => m.id === modelId)?.operations?.extend;
  const base = extend?.baseCredits;
  const multiplier = extend?.durationMultipliers?.[String(addedSeconds)];
  if (typeof base !== "number" || typeof multiplier !== "number") return null;
  const credits = Math.round(base * multiplier);
  return Number.isFinite(credits) ? credits : null;
}
