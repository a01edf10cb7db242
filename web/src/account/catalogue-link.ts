// What the account needs of the pricing catalogue, which builds on this client and links
// itself in here: the catalogue is fetched again whenever a key comes into use, and the usage
// lines name models as the catalogue does. Until a catalogue is linked, nothing is fetched and
// models are named by their ids.

import { type CatalogueModelName, usage_model_label } from "./account-figures";

export interface PricingCatalogueLink {
  fetchPricing: () => Promise<unknown>;
  // A hook: the catalogue's models, or null while none are known.
  useModels: () => readonly CatalogueModelName[] | null;
  // The name the interface's own model tables give an id (the audio models, the image
  // models' display), which comes before the catalogue's; null when they do not know it.
  ownModelName?: (modelId: string) => string | null;
}

let linked: PricingCatalogueLink | null = null;

export function link_pricing_catalogue(link: PricingCatalogueLink | null): void {
  linked = link;
}

// Starts a catalogue fetch without waiting for it; a failed fetch leaves the account as it is.
export function start_pricing_fetch(): void {
  linked?.fetchPricing().catch(() => undefined);
}

const noModels = () => null;

export function useCatalogueModels(): readonly CatalogueModelName[] | null {
  return (linked?.useModels ?? noModels)();
}

// The usage lines' name for a model id: the interface's own name, else the catalogue's, else
// the id itself.
export function useUsageModelLabel(): (modelId: string) => string {
  const models = useCatalogueModels();
  const own = linked?.ownModelName;
  return (modelId) => usage_model_label(models, modelId, own);
}
