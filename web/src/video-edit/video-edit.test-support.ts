// Shared by the edit view's tests: catalogue models and the English texts loaded (their
// conform plans are in test/conform-plans.ts).

import { applyLanguage, loadVideoStrings } from "@/i18n";
import type { ModelCapabilities, PricingModel } from "@/pricing";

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
