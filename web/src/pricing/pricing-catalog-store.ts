// The pricing catalogue: the models the API server runs, what they accept and what they cost.
// It is kept in "catalog-cache.json", so the views can list models and show prices at the next
// start before the server has answered. Only a successful fetch replaces it; disconnecting the
// account leaves it as it is.

import { type PricingCatalogueLink, api_fetch, read_json } from "@/account";
import { report_client_error } from "@/lib/client-log";
import { createPersistedStore } from "@/state/persisted-store";
import { createStoreFileStorage } from "@/state/store-files";
import { EMPTY_CATALOGUE, type PricingCatalogue, map_pricing_reply, read_cached_catalogue } from "./catalogue";

export const PRICING_CATALOG_STORE = "pricing-catalog";
export const PRICING_CATALOG_FILE = "catalog-cache.json";
export const PRICING_PATH = "/v1/pricing";

export interface PricingCatalogState extends PricingCatalogue {
  fetchPricing: () => Promise<void>;
}

// A fetch asked for while one runs joins it.
let running: Promise<void> | null = null;

async function fetchOnce(): Promise<void> {
  const response = await api_fetch(PRICING_PATH);
  if (!response.ok) {
    // The catalogue stays as it was; a refusal is not worth a report.
    await response.body?.cancel().catch(() => undefined);
    return;
  }
  // Throws on a body that is not JSON or lacks a piece the catalogue needs: nothing replaced.
  const catalogue = map_pricing_reply(await read_json(response));
  usePricingCatalogStore.setState(catalogue);
}

// Asks the server for the catalogue and replaces all three fields at once with its answer.
// Resolves without a change when the server refuses (not 2xx); rejects when no answer arrives
// or the answer is unusable, with nothing replaced.
export function fetchPricing(): Promise<void> {
  if (running === null) {
    running = fetchOnce().finally(() => {
      running = null;
    });
  }
  return running;
}

// The cached record is checked as an answer of the server is: a cache that fails the check
// counts as no catalogue (it is replaced by the next successful fetch).
function mergeCached(stored: unknown, current: PricingCatalogState): PricingCatalogState {
  if (stored === undefined) return current;
  const cached = read_cached_catalogue(stored);
  if (typeof cached === "string") {
    const message = `The cached pricing catalogue is unusable (${cached}); starting without one`;
    console.error(message);
    report_client_error(`store ${PRICING_CATALOG_STORE}`, message);
    return current;
  }
  return { ...current, ...cached };
}

export const usePricingCatalogStore = createPersistedStore<PricingCatalogState, PricingCatalogue>(
  () => ({ ...EMPTY_CATALOGUE, fetchPricing }),
  {
    name: PRICING_CATALOG_STORE,
    storage: createStoreFileStorage(PRICING_CATALOG_FILE),
    version: 1,
    partialize: ({ models, presetCosts, presetCatalog }) => ({ models, presetCosts, presetCatalog }),
    merge: mergeCached,
  },
);

// The catalogue's models, or null while none are known.
export function usePricingModels(): PricingCatalogue["models"] {
  return usePricingCatalogStore((s) => s.models);
}

// What the account reads of the catalogue: it fetches it whenever a key comes into use, and
// names the models of its usage lines after it.
export const PRICING_CATALOGUE_LINK: PricingCatalogueLink = { fetchPricing, useModels: usePricingModels };
