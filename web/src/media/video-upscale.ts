// The rules of a server video upscale: which catalogue models upscale, whether a measured
// source fits the model's input limits, and the quoted price.

import { type ModelParameter, type PricingModel, is_range_parameter, tool_models } from "@/pricing";

// The measured file the view sends.
export interface UpscaleSource {
  path: string;
  name: string;
  bytes: number;
  width: number;
  height: number;
  seconds: number;
}

// Parameter id → the chosen value, as the parameter selects hold it (texts).
export type UpscaleParams = Readonly<Record<string, string>>;

export type UpscaleSourceProblem = "mp4" | "measurement" | "duration" | "size" | "dimensions" | "output";

export const UPSCALE_TOOL_ID = "video-upscale";
// The largest upload, whatever a model allows.
export const UPSCALE_UPLOAD_CAP_BYTES = 200_000_000;
export const DEFAULT_UPSCALE_PROMPT_LIMIT = 2_000;

// The video models of the catalogue that serve the upscale tool and price an upscale.
export function upscale_models(models: readonly PricingModel[] | null | undefined): PricingModel[] {
  return tool_models(models, UPSCALE_TOOL_ID).filter(
    (model) => model.modality === "video" && Object.hasOwn(model.operations, "upscale"),
  );
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const measured = (value: unknown) => finite(value) && value > 0;

const parameterOf = (model: PricingModel, id: string): ModelParameter | undefined =>
  model.capabilities?.parameters?.find((parameter) => parameter.id === id);

// The chosen value of a parameter, else its default; undefined when neither is given.
function chosenValue(model: PricingModel, id: string, params: UpscaleParams): unknown {
  const value = params[id];
  if (value !== undefined && value !== null && value !== "") return value;
  return parameterOf(model, id)?.default ?? undefined;
}

// A number given as a number or a numeric text; NaN otherwise.
function asNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return Number.NaN;
}

// The scale factor named by `parameterId`; NaN without one.
const scaleOf = (model: PricingModel, parameterId: string | null | undefined, params: UpscaleParams) =>
  parameterId ? asNumber(chosenValue(model, parameterId, params)) : Number.NaN;

// Why the source cannot go to the model, or null when it fits. The first rule that fails
// decides.
export function upscale_source_problem(
  model: PricingModel,
  source: UpscaleSource,
  params: UpscaleParams,
): UpscaleSourceProblem | null {
  const limits = model.capabilities?.videoInput;
  if (!limits || !source.name.toLowerCase().endsWith(".mp4")) return "mp4";
  const { width, height, seconds, bytes } = source;
  if (![width, height, seconds, bytes].every(measured)) return "measurement";
  // A model that gives no duration limit takes any length.
  if (finite(limits.maxSeconds) && seconds > limits.maxSeconds) return "duration";
  const byteLimit = Math.min(finite(limits.maxBytes) ? limits.maxBytes : UPSCALE_UPLOAD_CAP_BYTES, UPSCALE_UPLOAD_CAP_BYTES);
  if (bytes > byteLimit) return "size";

  const long = Math.max(width, height);
  const short = Math.min(width, height);
  if ((finite(limits.maxWidth) && long > limits.maxWidth) || (finite(limits.maxHeight) && short > limits.maxHeight)) {
    return "dimensions";
  }
  const scale = scaleOf(model, limits.scaleParam, params);
  if (!Number.isFinite(scale) || scale <= 0) return "measurement";
  if (
    (finite(limits.maxOutputWidth) && long * scale > limits.maxOutputWidth) ||
    (finite(limits.maxOutputHeight) && short * scale > limits.maxOutputHeight)
  ) {
    return "output";
  }
  return null;
}

// The option a parameter stands at, or null when its value (else default) is no option.
function selectedOption(model: PricingModel, parameter: ModelParameter, params: UpscaleParams) {
  const value = chosenValue(model, parameter.id, params);
  if (value === undefined || value === null) return null;
  return parameter.options.find((option) => String(option.value) === String(value)) ?? null;
}

// The quoted credits, to three decimals rounded up, or null where the catalogue cannot price
// the run. The length is billed in whole seconds.
export function estimate_video_upscale_credits(
  model: PricingModel | null | undefined,
  source: UpscaleSource | null | undefined,
  params: UpscaleParams,
): number | null {
  if (!model || !source || upscale_source_problem(model, source, params) !== null) return null;
  const rule = model.operations.upscale;
  if (!rule?.sourceSecondsPricing) return null;

  let price = finite(rule.baseCredits) ? rule.baseCredits : Number.NaN;
  if (rule.outputMegapixelCredits !== undefined && rule.outputMegapixelCredits !== null) {
    const scale = scaleOf(model, rule.outputMegapixelScaleParam, params);
    let megapixels = ((source.width * source.height) / 1_000_000) * scale * scale;
    if (finite(rule.minBilledOutputMegapixels)) megapixels = Math.max(megapixels, rule.minBilledOutputMegapixels);
    if (finite(rule.maxBilledOutputMegapixels)) megapixels = Math.min(megapixels, rule.maxBilledOutputMegapixels);
    price = megapixels * (finite(rule.outputMegapixelCredits) ? rule.outputMegapixelCredits : Number.NaN);
  }
  // Free numeric settings never change the price; every other parameter must stand at one of
  // its options.
  for (const parameter of model.capabilities?.parameters ?? []) {
    if (is_range_parameter(parameter)) continue;
    const option = selectedOption(model, parameter, params);
    if (!option) return null;
    if (finite(option.creditMultiplier) && option.creditMultiplier > 0) price *= option.creditMultiplier;
  }
  const credits = Math.ceil(price * Math.ceil(source.seconds) * 1000 - 0.0000001) / 1000;
  return Number.isFinite(credits) && credits > 0 ? credits : null;
}

// The prompt limit of a model: its own, else 2,000 characters.
export function upscale_prompt_limit(model: PricingModel | null | undefined): number {
  const limit = model?.capabilities?.maxPromptChars;
  return finite(limit) && limit > 0 ? limit : DEFAULT_UPSCALE_PROMPT_LIMIT;
}
