// The names the interface's own model tables give a model id, for the features that build
// below those tables: the account's usage lines and the generation activity cards. Both put
// these names before the catalogue's, so a line or card shows a name before the catalogue has
// loaded.

import { link_pricing_catalogue } from "@/account";
import { FALLBACK_AUDIO_MODELS } from "@/audio";
import { link_activity_model_labels } from "@/generation";
import { image_model_info } from "@/image-generation";
import { PRICING_CATALOGUE_LINK, type PricingModel, usePricingCatalogStore } from "@/pricing";

// A usage line's name: the built-in audio model's name, else the image models' short label.
export function usage_model_name(models: readonly PricingModel[] | null, modelId: string): string | null {
  const audio = FALLBACK_AUDIO_MODELS.find((model) => model.id === modelId)?.name;
  if (audio) return audio;
  const short = image_model_info(models, modelId).shortLabel;
  return short !== modelId ? short : null;
}

// An activity card's name: the image models' label (the built-in one, else the catalogue's).
export function activity_model_name(models: readonly PricingModel[] | null, modelId: string): string | null {
  const label = image_model_info(models, modelId).label;
  return label !== modelId ? label : null;
}

// The account fetches the catalogue as soon as the restore finds a key, so the links are made
// before the first render.
export function link_model_names(): void {
  link_pricing_catalogue({
    ...PRICING_CATALOGUE_LINK,
    ownModelName: (modelId) => usage_model_name(usePricingCatalogStore.getState().models, modelId),
  });
  link_activity_model_labels(activity_model_name);
}
