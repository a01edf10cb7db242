// Finding models in the pricing catalogue: by modality for the generation views, by tool for
// the cloud half of the local tools.

import type { ModelParameter, PricingModel } from "./catalogue";

type Models = readonly PricingModel[] | null | undefined;

const isSet = (value: unknown) => value !== undefined && value !== null;

// The models of a modality that do not serve a tool, in catalogue order.
export function models_for_modality(models: Models, modality: string): PricingModel[] {
  return (models ?? []).filter((model) => model.modality === modality && !isSet(model.capabilities?.tool));
}

// The models that serve the tool, in catalogue order.
export function tool_models(models: Models, toolId: string): PricingModel[] {
  return (models ?? []).filter((model) => model.capabilities?.tool === toolId);
}

// The model with that id that serves the tool; null without a model id.
export function find_tool_model(models: Models, toolId: string, modelId: string | null | undefined): PricingModel | null {
  if (!modelId) return null;
  return (models ?? []).find((model) => model.id === modelId && model.capabilities?.tool === toolId) ?? null;
}

// A free numeric setting that never changes the price: no options, and a `max` greater than
// its `min` (each 0 when missing).
export function is_range_parameter(parameter: ModelParameter): boolean {
  if ((parameter.options?.length ?? 0) > 0) return false;
  return Number(parameter.max ?? 0) > Number(parameter.min ?? 0);
}
