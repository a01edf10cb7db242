// The expected cost of a generation, from the pricing catalogue, before the user submits it.
// The server charges the real price; these only label the buttons. Each estimate is null, never
// 0, when the catalogue cannot price the combination: an unknown model, rule, option,
// resolution or duration, or a number in the catalogue that is not finite. While no catalogue
// is known (models null) every estimate is null.
//
// Every number read from the catalogue goes through `num`, which turns anything but a finite
// number into NaN; NaN then carries through the arithmetic, and the final rounding turns it
// into null.

import type { ModelParameter, OperationPricing, ParameterOption, PricingModel } from "./catalogue";
import { is_range_parameter } from "./model-lookups";

type Models = readonly PricingModel[] | null | undefined;
// Parameter id → the chosen value (the views hold texts).
export type ParameterValues = Readonly<Record<string, unknown>>;

const isSet = (value: unknown) => value !== undefined && value !== null;

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : NaN);

const positive = (value: number): number => (value > 0 ? value : NaN);

// The entry of a map from the catalogue (resolution or duration → number); undefined when the
// map has no such key of its own.
function entry(map: unknown, key: string): unknown {
  if (typeof map !== "object" || map === null || !Object.hasOwn(map, key)) return undefined;
  return (map as Record<string, unknown>)[key];
}

const hasEntries = (map: unknown) => typeof map === "object" && map !== null && Object.keys(map).length > 0;

// Halves up; null for anything that is not a finite number.
const whole = (credits: number): number | null => (Number.isFinite(credits) ? Math.round(credits) : null);

// Up to the next whole credit, ignoring what floating-point error adds (12.0000000001 is 12).
const wholeUp = (credits: number): number | null => (Number.isFinite(credits) ? Math.ceil(credits - 1e-9) : null);

function ruleOf(models: Models, modelId: string, operation: string): { model: PricingModel; rule: OperationPricing } | null {
  const model = models?.find((candidate) => candidate.id === modelId);
  if (!model || !Object.hasOwn(model.operations, operation)) return null;
  return { model, rule: model.operations[operation] };
}

// The parameters that can change the price: all but the range parameters.
const pricedParameters = (model: PricingModel): ModelParameter[] =>
  (model.capabilities?.parameters ?? []).filter((parameter) => !is_range_parameter(parameter));

// Absent, null, the empty text and the number 0 take the parameter's default. The text "0" is a
// value the user chose (a select whose options include "0").
const chosen = (value: unknown, fallback: unknown): unknown =>
  value === undefined || value === null || value === "" || value === 0 ? fallback : value;

function optionFor(parameter: ModelParameter, values: ParameterValues): ParameterOption | null {
  const value = chosen(values[parameter.id], parameter.default);
  if (!isSet(value)) return null;
  return parameter.options.find((option) => isSet(option.value) && String(option.value) === String(value)) ?? null;
}

// The option's multiplier for the resolution: its entry by resolution when that map has any
// entries, else its own multiplier; NaN unless that is a finite number above 0.
function optionMultiplier(option: ParameterOption, resolution: string): number {
  const byResolution = option.creditMultipliersByResolution;
  const raw = hasEntries(byResolution) ? entry(byResolution, resolution) : option.creditMultiplier;
  return positive(num(raw));
}

// A number given as a number or as a numeric text; NaN otherwise.
function givenNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return NaN;
}

// Credits of an image generation (also of a 3D model and a cloud tool run).
export function estimate_image_credits(
  models: Models,
  modelId: string,
  resolution: string,
  thinkingLevel: string,
  values: ParameterValues = {},
  inputMegapixels?: number | null,
  hasImageInput = false,
): number | null {
  const found = ruleOf(models, modelId, "generate");
  if (!found) return null;
  const { model, rule } = found;
  const input = inputMegapixels ?? undefined;

  let credits: number;
  let extra = 0;
  if (isSet(rule.outputMegapixelCredits)) {
    credits = 0;
    const scaleId = rule.outputMegapixelScaleParam;
    if (input === undefined || typeof scaleId !== "string") return null;
    const scaleParameter = model.capabilities?.parameters?.find((parameter) => parameter.id === scaleId);
    const scale = positive(givenNumber(chosen(values[scaleId], scaleParameter?.default)));
    let outputMegapixels = num(input) * scale * scale;
    if (isSet(rule.minBilledOutputMegapixels)) outputMegapixels = Math.max(outputMegapixels, num(rule.minBilledOutputMegapixels));
    if (isSet(rule.maxBilledOutputMegapixels)) outputMegapixels = Math.min(outputMegapixels, num(rule.maxBilledOutputMegapixels));
    extra = outputMegapixels * num(rule.outputMegapixelCredits);
  } else {
    credits = num(rule.baseCredits);
  }

  for (const parameter of pricedParameters(model)) {
    const option = optionFor(parameter, values);
    if (!option) return null;
    credits *= optionMultiplier(option, resolution);
  }
  if (isSet(rule.resolutionMultipliers)) credits *= num(entry(rule.resolutionMultipliers, resolution));
  if (isSet(rule.thinkingHighMultiplier) && thinkingLevel === "high") credits *= num(rule.thinkingHighMultiplier);

  credits += extra;
  if (hasImageInput && isSet(rule.inputImageCredits)) credits += num(rule.inputImageCredits);

  if (!isSet(rule.inputMegapixelCredits)) return whole(credits);
  if (input !== undefined && !(Number.isFinite(input) && input >= 0)) return null;
  const megapixels = input ?? 0;
  if (hasImageInput && !(megapixels > 0)) return null;
  return wholeUp(credits + megapixels * num(rule.inputMegapixelCredits));
}

// Credits of a video generation; with a reference video the price starts from the rule's
// reference-video credits of the resolution, and the resolution multipliers do not apply.
export function estimate_video_credits(
  models: Models,
  modelId: string,
  durationSeconds: number,
  resolution = "",
  values: ParameterValues = {},
  withReferenceVideo = false,
): number | null {
  const found = ruleOf(models, modelId, "generate");
  if (!found) return null;
  const { model, rule } = found;

  let credits = withReferenceVideo ? num(entry(rule.referenceVideoCredits, resolution)) : num(rule.baseCredits);
  for (const parameter of pricedParameters(model)) {
    const option = optionFor(parameter, values);
    if (!option) return null;
    const allowed = option.resolutions;
    if (Array.isArray(allowed) && allowed.length > 0 && !allowed.includes(resolution)) return null;
    let multiplier = optionMultiplier(option, resolution);
    if (Number.isNaN(multiplier)) return null;
    if (withReferenceVideo && isSet(option.referenceVideoCreditMultiplier)) {
      multiplier = positive(num(option.referenceVideoCreditMultiplier));
    }
    credits *= multiplier;
  }
  if (isSet(rule.durationMultipliers)) credits *= num(entry(rule.durationMultipliers, String(durationSeconds)));
  if (!withReferenceVideo && isSet(rule.resolutionMultipliers)) credits *= num(entry(rule.resolutionMultipliers, resolution));
  return whole(credits);
}

// Credits of a video edit of a source of that length. With duration multipliers, the length
// is rounded up to whole seconds and clamped to the shortest and longest priced length; a
// length between two priced lengths has no price.
export function estimate_edit_credits(models: Models, modelId: string, sourceSeconds: number): number | null {
  const found = ruleOf(models, modelId, "edit");
  if (!found) return null;
  const { rule } = found;
  const base = num(rule.baseCredits);
  const multipliers = rule.durationMultipliers;
  if (!isSet(multipliers)) return whole(base);

  const lengths = Object.keys(multipliers ?? {})
    .filter((key) => key.trim() !== "" && Number.isFinite(Number(key)))
    .map(Number)
    .sort((a, b) => a - b);
  if (lengths.length === 0) return null;
  const seconds = Math.min(Math.max(Math.ceil(sourceSeconds), lengths[0]), lengths[lengths.length - 1]);
  return whole(base * num(entry(multipliers, String(seconds))));
}
