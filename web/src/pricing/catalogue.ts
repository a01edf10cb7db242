// The pricing catalogue as the interface keeps it: the server's "/v1/pricing" answer (snake_case)
// mapped into camelCase records. Values are taken as the server sends them unless a default is
// named; the estimates check every number they read, so a value of the wrong type prices
// nothing rather than something wrong.
//
// One shape check serves both the server's answer and the cached copy in "catalog-cache.json":
// the keys it looks at (`models`, `operations`, `capabilities`, `parameters`, `options`) are
// spelled the same in both.

type Json = Record<string, unknown>;

// Texts by language code.
export type LocalisedTexts = Readonly<Record<string, string>>;

// The types below say what the server is meant to send; values are kept as sent, so a reader
// that computes with one checks it first (the estimates do).

export interface ParameterOption {
  value: string;
  creditMultiplier?: number | null;
  // Resolution name → multiplier.
  creditMultipliersByResolution?: Readonly<Record<string, number>> | null;
  labels?: LocalisedTexts | null;
  referenceVideoCreditMultiplier?: number | null;
  // The resolutions with which the option is allowed.
  resolutions?: readonly string[] | null;
  unavailableWithVideoInput?: boolean | null;
}

export interface ModelParameter {
  id: string;
  type?: string;
  default?: string | number | boolean | null;
  labels?: LocalisedTexts | null;
  options: readonly ParameterOption[];
  min?: number | null;
  max?: number | null;
  step?: number | null;
}

export interface VideoInputLimits {
  maxWidth?: number | null;
  maxOutputWidth?: number | null;
  maxOutputHeight?: number | null;
  scaleParam?: string | null;
  maxSeconds?: number | null;
  maxHeight?: number | null;
  maxBytes?: number | null;
}

export interface ModelCapabilities {
  maxObjectReferences?: number | null;
  maxCharacterReferences?: number | null;
  maxStyleReferences?: number | null;
  maxTotalReferences?: number | null;
  maxTotalReferencesWithVideo?: number | null;
  orderedImageInput?: boolean | null;
  maxReferenceVideoBytes?: number | null;
  maxReferenceVideos?: number | null;
  maxReferenceVideoSeconds?: number | null;
  maxReferenceAudioSeconds?: number | null;
  maxReferenceAudios?: number | null;
  framesExcludeReferences?: boolean | null;
  aspectRatios: readonly string[];
  imageSizes?: readonly string[] | null;
  durationsSeconds?: readonly number[] | null;
  resolutions?: readonly string[] | null;
  durationsByResolution?: Readonly<Record<string, readonly number[]>> | null;
  supportsThinkingLevel: boolean;
  supportsSearchGrounding: boolean;
  supportsMultiTurn: boolean;
  supportsVideoInput?: boolean | null;
  supportsLastFrame?: boolean | null;
  supportsImageInput?: boolean | null;
  maxInputMegapixels?: number | null;
  maxInputBytes?: number | null;
  exclusivePromptOrImage?: boolean | null;
  maxPromptChars?: number | null;
  supportsBeats?: boolean | null;
  maxBeats?: number | null;
  beatDurationStepSeconds?: number | null;
  durationsWithReferences?: readonly number[] | null;
  durationsWithLastFrame?: readonly number[] | null;
  // Set only for models that serve a tool; the views of their modality skip them.
  tool?: string | null;
  downscalesOutput?: boolean;
  parameters?: readonly ModelParameter[];
  videoInput?: VideoInputLimits;
}

export interface OperationPricing {
  unit?: string;
  baseCredits?: number | null;
  // Resolution name → credits.
  referenceVideoCredits?: Readonly<Record<string, number>> | null;
  inputImageCredits?: number | null;
  inputMegapixelCredits?: number | null;
  resolutionMultipliers?: Readonly<Record<string, number>> | null;
  thinkingHighMultiplier?: number | null;
  // Whole seconds as text → multiplier.
  durationMultipliers?: Readonly<Record<string, number>> | null;
  sourceSecondsPricing?: boolean | null;
  outputMegapixelCredits?: number | null;
  // The id of the parameter that scales the output.
  outputMegapixelScaleParam?: string | null;
  minBilledOutputMegapixels?: number | null;
  maxBilledOutputMegapixels?: number | null;
}

export interface PricingModel {
  sortOrder?: number;
  featured: boolean;
  isNew: boolean;
  id: string;
  displayName: string;
  description?: string;
  descriptions?: LocalisedTexts | null;
  // "image", "video", "3d", …
  modality: string;
  capabilities: ModelCapabilities | null;
  // Operation name ("generate", "edit", "extend", …) → its price rule.
  operations: Readonly<Record<string, OperationPricing>>;
}

// The three fields the catalogue store keeps; the preset values are kept as the server sends
// them, for the preset views.
export interface PricingCatalogue {
  models: PricingModel[] | null;
  presetCosts: unknown;
  presetCatalog: unknown;
}

export const EMPTY_CATALOGUE: PricingCatalogue = { models: null, presetCosts: null, presetCatalog: null };

const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Field name in the interface → key in the server's answer, for the fields taken as sent.
type FieldTable = readonly (readonly [string, string])[];

const OPTION_FIELDS: FieldTable = [
  ["value", "value"],
  ["creditMultiplier", "credit_multiplier"],
  ["creditMultipliersByResolution", "credit_multipliers_by_resolution"],
  ["labels", "labels"],
  ["referenceVideoCreditMultiplier", "reference_video_credit_multiplier"],
  ["resolutions", "resolutions"],
  ["unavailableWithVideoInput", "unavailable_with_video_input"],
];

const PARAMETER_FIELDS: FieldTable = [
  ["id", "id"],
  ["type", "type"],
  ["default", "default"],
  ["labels", "labels"],
  ["min", "min"],
  ["max", "max"],
  ["step", "step"],
];

const VIDEO_INPUT_FIELDS: FieldTable = [
  ["maxWidth", "max_width"],
  ["maxOutputWidth", "max_output_width"],
  ["maxOutputHeight", "max_output_height"],
  ["scaleParam", "scale_param"],
  ["maxSeconds", "max_seconds"],
  ["maxHeight", "max_height"],
  ["maxBytes", "max_bytes"],
];

const CAPABILITY_FIELDS: FieldTable = [
  ["maxObjectReferences", "max_object_references"],
  ["maxCharacterReferences", "max_character_references"],
  ["maxStyleReferences", "max_style_references"],
  ["maxTotalReferences", "max_total_references"],
  ["maxTotalReferencesWithVideo", "max_total_references_with_video"],
  ["orderedImageInput", "ordered_image_input"],
  ["maxReferenceVideoBytes", "max_reference_video_bytes"],
  ["maxReferenceVideos", "max_reference_videos"],
  ["maxReferenceVideoSeconds", "max_reference_video_seconds"],
  ["maxReferenceAudioSeconds", "max_reference_audio_seconds"],
  ["maxReferenceAudios", "max_reference_audios"],
  ["framesExcludeReferences", "frames_exclude_references"],
  ["imageSizes", "image_sizes"],
  ["durationsSeconds", "durations_seconds"],
  ["resolutions", "resolutions"],
  ["durationsByResolution", "durations_by_resolution"],
  ["supportsVideoInput", "supports_video_input"],
  ["supportsLastFrame", "supports_last_frame"],
  ["supportsImageInput", "supports_image_input"],
  ["maxInputMegapixels", "max_input_megapixels"],
  ["maxInputBytes", "max_input_bytes"],
  ["exclusivePromptOrImage", "exclusive_prompt_or_image"],
  ["maxPromptChars", "max_prompt_chars"],
  ["supportsBeats", "supports_beats"],
  ["maxBeats", "max_beats"],
  ["beatDurationStepSeconds", "beat_duration_step_seconds"],
  ["durationsWithReferences", "durations_with_references"],
  ["durationsWithLastFrame", "durations_with_last_frame"],
  ["tool", "tool"],
  ["downscalesOutput", "downscales_output"],
];

const OPERATION_FIELDS: FieldTable = [
  ["unit", "unit"],
  ["baseCredits", "base_credits"],
  ["referenceVideoCredits", "reference_video_credits"],
  ["inputImageCredits", "input_image_credits"],
  ["inputMegapixelCredits", "input_megapixel_credits"],
  ["resolutionMultipliers", "resolution_multipliers"],
  ["thinkingHighMultiplier", "thinking_high_multiplier"],
  ["durationMultipliers", "duration_multipliers"],
  ["sourceSecondsPricing", "source_seconds_pricing"],
  ["outputMegapixelCredits", "output_megapixel_credits"],
  ["outputMegapixelScaleParam", "output_megapixel_scale_param"],
  ["minBilledOutputMegapixels", "min_billed_output_megapixels"],
  ["maxBilledOutputMegapixels", "max_billed_output_megapixels"],
];

const MODEL_FIELDS: FieldTable = [
  ["sortOrder", "sort_order"],
  ["id", "id"],
  ["displayName", "display_name"],
  ["description", "description"],
  ["descriptions", "descriptions"],
  ["modality", "modality"],
];

// The fields of the table that the server sent (null included), in the table's order; a key
// the server left out stays out.
function copyFields(raw: Json, table: FieldTable): Json {
  const out: Json = {};
  for (const [field, key] of table) {
    if (raw[key] !== undefined) out[field] = raw[key];
  }
  return out;
}

const flag = (value: unknown): boolean => value === true;

function mapOption(raw: Json): ParameterOption {
  return copyFields(raw, OPTION_FIELDS) as unknown as ParameterOption;
}

function mapParameter(raw: Json): ModelParameter {
  const options = (raw.options as Json[]).map(mapOption);
  return { ...copyFields(raw, PARAMETER_FIELDS), options } as unknown as ModelParameter;
}

function mapCapabilities(raw: Json): ModelCapabilities {
  const capabilities: Json = {
    ...copyFields(raw, CAPABILITY_FIELDS),
    aspectRatios: Array.isArray(raw.aspect_ratios) ? raw.aspect_ratios : [],
    supportsThinkingLevel: flag(raw.supports_thinking_level),
    supportsSearchGrounding: flag(raw.supports_search_grounding),
    supportsMultiTurn: flag(raw.supports_multi_turn),
  };
  if (Array.isArray(raw.parameters)) capabilities.parameters = (raw.parameters as Json[]).map(mapParameter);
  if (isObject(raw.video_input)) capabilities.videoInput = copyFields(raw.video_input, VIDEO_INPUT_FIELDS);
  return capabilities as unknown as ModelCapabilities;
}

function mapModel(raw: Json): PricingModel {
  const operations = Object.fromEntries(
    Object.entries(raw.operations as Json).map(([name, rule]) => [name, copyFields(rule as Json, OPERATION_FIELDS)]),
  );
  return {
    ...copyFields(raw, MODEL_FIELDS),
    featured: flag(raw.featured),
    isNew: flag(raw.is_new),
    capabilities: isObject(raw.capabilities) ? mapCapabilities(raw.capabilities) : null,
    operations,
  } as unknown as PricingModel;
}

// What is wrong with a list of models (in either spelling), or null when the pieces the
// catalogue cannot do without are there: a list of model objects, each with an object of
// operation rules, and each parameter of a model with a list of option objects.
export function models_shape_problem(models: unknown): string | null {
  if (!Array.isArray(models)) return "models is not a list";
  for (const [index, model] of models.entries()) {
    const at = `models[${index}]`;
    if (!isObject(model)) return `${at} is not an object`;
    if (!isObject(model.operations)) return `${at} has no operations`;
    for (const [name, rule] of Object.entries(model.operations)) {
      if (!isObject(rule)) return `${at}.operations.${name} is not an object`;
    }
    const capabilities = model.capabilities;
    if (!isObject(capabilities)) continue;
    const parameters = capabilities.parameters;
    if (parameters === undefined || parameters === null) continue;
    if (!Array.isArray(parameters)) return `${at}.capabilities.parameters is not a list`;
    for (const [p, parameter] of parameters.entries()) {
      const where = `${at}.capabilities.parameters[${p}]`;
      if (!isObject(parameter)) return `${where} is not an object`;
      if (!Array.isArray(parameter.options)) return `${where} has no options`;
      if (!parameter.options.every(isObject)) return `${where}.options holds a value that is not an object`;
    }
  }
  return null;
}

export class PricingReplyError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PricingReplyError";
  }
}

// The catalogue of a "/v1/pricing" answer, already parsed from JSON. Throws PricingReplyError
// when a piece the catalogue needs is missing; nothing is mapped then.
export function map_pricing_reply(body: unknown): PricingCatalogue {
  if (!isObject(body)) throw new PricingReplyError("the pricing answer is not an object");
  const problem = models_shape_problem(body.models);
  if (problem !== null) throw new PricingReplyError(`the pricing answer is malformed: ${problem}`);
  return {
    models: (body.models as Json[]).map(mapModel),
    presetCosts: body.preset_costs ?? null,
    presetCatalog: body.preset_catalog ?? null,
  };
}

// The catalogue of a cached record (the store's three fields), or a text that says why it
// cannot be used. A cache without models (null) is a valid, empty one.
export function read_cached_catalogue(state: unknown): PricingCatalogue | string {
  if (!isObject(state)) return "the cached catalogue is not an object";
  const models = state.models ?? null;
  if (models !== null) {
    const problem = models_shape_problem(models);
    if (problem !== null) return problem;
  }
  return {
    models: models as PricingModel[] | null,
    presetCosts: state.presetCosts ?? null,
    presetCatalog: state.presetCatalog ?? null,
  };
}
