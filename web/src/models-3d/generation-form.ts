// What the 3D generation panel derives from the chosen model and its own state: the model
// list (with a built-in entry while no catalogue has been loaded), the parameter values, the
// image limits, the cost and whether a job may start.

import { type ModelParameter, type PricingModel, estimate_image_credits, models_for_modality } from "@/pricing";

export type InputMode = "text" | "image";

export const DEFAULT_PROMPT_CHARS = 1_024;

const option = (value: string, en: string) => ({ value, creditMultiplier: 1, labels: { en } });

// Shown only while the catalogue is null, so that the form has something to show before the
// server's list arrives; it never starts a job.
export const BUILT_IN_3D_MODEL: PricingModel = {
  featured: false,
  isNew: false,
  id: "tencent/hunyuan-3d-3.1",
  displayName: "Hunyuan 3D 3.1",
  modality: "3d",
  capabilities: {
    maxObjectReferences: 1,
    maxCharacterReferences: 0,
    maxStyleReferences: 0,
    maxTotalReferences: 1,
    aspectRatios: [],
    supportsThinkingLevel: false,
    supportsSearchGrounding: false,
    supportsMultiTurn: false,
    supportsImageInput: true,
    exclusivePromptOrImage: true,
    maxPromptChars: 1_024,
    maxInputBytes: 6_000_000,
    maxInputMegapixels: 25,
    parameters: [
      {
        id: "generate_type",
        type: "enum",
        default: "Normal",
        labels: { en: "Output" },
        options: [option("Normal", "Textured model"), option("Geometry", "Geometry only")],
      },
      {
        id: "enable_pbr",
        type: "boolean",
        default: "true",
        labels: { en: "PBR materials" },
        options: [option("true", "Create PBR materials"), option("false", "Base texture only")],
      },
      {
        id: "face_count",
        type: "integer",
        default: "500000",
        labels: { en: "Face count" },
        options: [],
        min: 40_000,
        max: 1_500_000,
        step: 10_000,
      },
    ],
  },
  operations: { generate: { unit: "model", baseCredits: 116 } },
};

// The built-in entry's parameter texts in the interface language, from the catalogue keys
// named by the parameter id and option value; a server model brings its own labels.
export function with_built_in_texts(
  parameters: readonly ModelParameter[],
  language: string,
  t: (key: string, options: { defaultValue: string }) => string,
): ModelParameter[] {
  const text = (key: string, labels: Readonly<Record<string, string>> | null | undefined) => ({
    ...labels,
    [language]: t(`threeD.builtInParameters.${key}`, { defaultValue: labels?.en ?? key }),
  });
  return parameters.map((parameter) => ({
    ...parameter,
    labels: text(`${parameter.id}.label`, parameter.labels),
    options: parameter.options.map((option) => ({ ...option, labels: text(`${parameter.id}.options.${option.value}`, option.labels) })),
  }));
}

export interface ModelChoice {
  models: readonly PricingModel[];
  // The catalogue holds 3D models (the built-in entry does not count).
  fromCatalogue: boolean;
}

export function model_choice(catalogue: readonly PricingModel[] | null): ModelChoice {
  if (catalogue === null) return { models: [BUILT_IN_3D_MODEL], fromCatalogue: false };
  const models = models_for_modality(catalogue, "3d");
  return { models, fromCatalogue: models.length > 0 };
}

// The chosen model, or the first one when the choice has left the list.
export function chosen_model(models: readonly PricingModel[], selectedId: string | null): PricingModel | null {
  return models.find((model) => model.id === selectedId) ?? models[0] ?? null;
}

export const model_parameters = (model: PricingModel | null): readonly ModelParameter[] => model?.capabilities?.parameters ?? [];

const asText = (value: unknown) => (value === null || value === undefined ? "" : String(value));

export const is_geometry_only = (values: Readonly<Record<string, string>>) => values.generate_type === "Geometry";

// Every parameter's default, overridden by the user's choices; geometry only sends and
// stores no PBR materials.
export function parameter_values(
  model: PricingModel | null,
  overrides: Readonly<Record<string, string>>,
): Record<string, string> {
  const values: Record<string, string> = {};
  for (const parameter of model_parameters(model)) values[parameter.id] = overrides[parameter.id] ?? asText(parameter.default);
  if (is_geometry_only(values) && "enable_pbr" in values) values.enable_pbr = "false";
  return values;
}

export interface ImageRules {
  exclusive: boolean;
  maxImages: number;
}

export function image_rules(model: PricingModel | null): ImageRules {
  const capabilities = model?.capabilities;
  const exclusive = capabilities?.exclusivePromptOrImage === true;
  return { exclusive, maxImages: exclusive ? 1 : (capabilities?.maxTotalReferences ?? 1) };
}

export const prompt_limit = (model: PricingModel | null) => model?.capabilities?.maxPromptChars ?? DEFAULT_PROMPT_CHARS;

// Whether the prompt goes with the job: always in text mode, and in image mode only for a
// model that takes both.
export const sends_prompt = (mode: InputMode, exclusive: boolean) => mode === "text" || !exclusive;

// Chosen files replace the list when one image is allowed; otherwise they are appended and
// the first `max` kept.
export function add_sources(current: readonly File[], chosen: readonly File[], max: number): File[] {
  if (chosen.length === 0) return [...current];
  if (max <= 1) return chosen.slice(0, 1);
  return [...current, ...chosen].slice(0, max);
}

export function credit_cost(
  catalogue: readonly PricingModel[] | null,
  choice: ModelChoice,
  model: PricingModel | null,
  values: Readonly<Record<string, string>>,
): number | null {
  if (!model) return null;
  if (choice.fromCatalogue) return estimate_image_credits(catalogue, model.id, "", "", values);
  const base = model.operations.generate?.baseCredits;
  return typeof base === "number" ? base : null;
}

export interface GenerateFacts {
  fromCatalogue: boolean;
  model: PricingModel | null;
  running: boolean;
  mode: InputMode;
  prompt: string;
  sources: number;
  rules: ImageRules;
}

export function can_generate({ fromCatalogue, model, running, mode, prompt, sources, rules }: GenerateFacts): boolean {
  if (!fromCatalogue || !model || running) return false;
  const hasPrompt = prompt.trim() !== "";
  if (mode === "text") return hasPrompt;
  return sources >= 1 && sources <= rules.maxImages && (rules.exclusive || hasPrompt);
}

export const enough_credits = (cost: number | null, balance: number | null) => cost === null || balance === null || balance >= cost;
