// Shared by the edit view's tests: conform plans, catalogue models, and the English texts
// loaded.

import { applyLanguage, loadVideoStrings } from "@/i18n";
import type { ConformPlan } from "@/platform/commands";
import type { ModelCapabilities, PricingModel } from "@/pricing";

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

export async function load_english_video_texts(): Promise<void> {
  await applyLanguage("en");
  await loadVideoStrings("en");
}

export const edit_capabilities = (overrides: Partial<ModelCapabilities> = {}): ModelCapabilities => ({
  aspectRatios: ["16:9"],
  supportsThinkingLevel: false,
  supportsSearchGrounding: false,
  supportsMultiTurn: false,
  ...overrides,
});

// A video model of the catalogue.
export const video_model = (
  id: string,
  capabilities: ModelCapabilities,
  operations: PricingModel["operations"] = { edit: { baseCredits: 10 } },
): PricingModel => ({ id, displayName: id, modality: "video", featured: false, isNew: false, capabilities, operations });
