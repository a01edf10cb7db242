// What the gallery reads from other parts of the program: the activity entries, the pricing
// catalogue, the video generation model and the image model names, and the video edit view it
// sends videos to. Each read sits here so
// that the gallery's components name one place for it.

import { useActivityStore } from "@/generation";
import { image_model_info, REFERENCE_CATEGORIES } from "@/image-generation";
import { sendVideoToEdit } from "@/media";
import { usePricingCatalogStore } from "@/pricing";
import type { PricingModel } from "@/pricing";

// The newest `updatedAt` among the activity entries: every job start, completion or failure
// changes it.
export function useNewestActivityUpdate(): number {
  return useActivityStore((s) => s.entries.reduce((latest, entry) => Math.max(latest, entry.updatedAt), 0));
}

// "Edit this video" needs a model that takes a video; without a catalogue it is offered.
export function video_edit_available(models: readonly PricingModel[] | null): boolean {
  return models === null || models.some((model) => model.capabilities?.supportsVideoInput === true);
}

export function useVideoEditAvailable(): boolean {
  return video_edit_available(usePricingCatalogStore((s) => s.models));
}

// Whether the model chosen for video generation takes a last frame. The video generation form
// keeps no chosen model yet, so the target is not offered.
export function useLastFrameAvailable(): boolean {
  return false;
}

// The name the image views show for a model id.
export function modelLabel(models: readonly PricingModel[] | null, id: string): string {
  return image_model_info(models, id).label;
}

export function useModelLabel(): (id: string) => string {
  const models = usePricingCatalogStore((s) => s.models);
  return (id) => modelLabel(models, id);
}

// One line per reference category that has a render pass, in category order: the category's
// label, ": " and the pass's label.
export function renderPassLines(
  renderPasses: Readonly<Record<string, unknown>>,
  t: (key: string) => string,
): string[] {
  return REFERENCE_CATEGORIES.flatMap((category) => {
    const pass = renderPasses[category.id];
    if (typeof pass !== "string" || pass === "") return [];
    return [`${t(`referenceCategories.${category.id}.label`)}: ${t(`renderPasses.${pass}.label`)}`];
  });
}

// Opening a gallery video in the video edit view: it becomes the edit's source.
export function send_video_to_edit(path: string): Promise<void> {
  return sendVideoToEdit(path);
}
