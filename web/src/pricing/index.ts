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
  PRICING_CATALOGUE_LINK,
  type PricingCatalogState,
  fetchPricing,
  usePricingCatalogStore,
  usePricingModels,
} from "./pricing-catalog-store";
export { type ParameterValues, estimate_edit_credits, estimate_image_credits, estimate_video_credits } from "./estimates";
export { find_tool_model, is_range_parameter, models_for_modality, tool_models } from "./model-lookups";
export { ModelBadges, ModelDescription, model_description } from "./model-badges";
export { CATALOG_REFRESH_INTERVAL_MS, useModelCatalogRefresh } from "./use-model-catalog-refresh";
