export {
  EMPTY_CATALOGUE,
  type LocalisedTexts,
  type ModelCapabilities,
  type ModelParameter,
  type OperationPricing,
  type ParameterOption,
  type PricingCatalogue,
  PricingReplyError,
  type PricingModel,
  type VideoInputLimits,
  map_pricing_reply,
} from "./catalogue";
export {
  PRICING_CATALOG_FILE,
  PRICING_CATALOG_STORE,
  type PricingCatalogState,
  fetchPricing,
  usePricingCatalogStore,
  usePricingModels,
} from "./pricing-catalog-store";
