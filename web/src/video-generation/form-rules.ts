// What the video form may hold for the chosen model: the durations allowed with the frames,
// references and resolution chosen, the resolutions every chosen parameter option allows, and
// the corrections that bring a form back inside those lists when the model or inputs change.

import type { ModelCapabilities, ModelParameter } from "@/pricing";

export interface DurationInputs {
  resolution: string;
  hasLastFrame: boolean;
  hasReferenceImages: boolean;
}

const numbers = (list: readonly number[] | null | undefined): number[] =>
  Array.isArray(list) ? list.filter((value) => typeof value === "number" && Number.isFinite(value)) : [];

const texts = (list: readonly string[] | null | undefined): string[] =>
  Array.isArray(list) ? list.filter((value) => typeof value === "string") : [];

export function allowed_durations(capabilities: ModelCapabilities | null, inputs: DurationInputs): number[] {
  const durations = numbers(capabilities?.durationsSeconds);
  const withLastFrame = capabilities?.durationsWithLastFrame;
  if (inputs.hasLastFrame && Array.isArray(withLastFrame)) {
    const allowed = numbers(withLastFrame);
    return durations.filter((value) => allowed.includes(value));
  }
  let allowed = durations;
  const byResolution = capabilities?.durationsByResolution;
  if (byResolution && Object.hasOwn(byResolution, inputs.resolution)) {
    const listed = numbers(byResolution[inputs.resolution]);
    allowed = allowed.filter((value) => listed.includes(value));
  }
  const withReferences = capabilities?.durationsWithReferences;
  if (inputs.hasReferenceImages && Array.isArray(withReferences)) {
    const listed = numbers(withReferences);
    allowed = allowed.filter((value) => listed.includes(value));
  }
  return allowed;
}

// The option a parameter stands at: the chosen value, else the parameter's default.
export function chosen_option_value(parameter: ModelParameter, values: Readonly<Record<string, unknown>>): string | null {
  const value = values[parameter.id] ?? parameter.default;
  return value === undefined || value === null ? null : String(value);
}

// The model's resolutions that every parameter's chosen option allows; an option with a
// `resolutions` list allows only those.
export function allowed_resolutions(capabilities: ModelCapabilities | null, values: Readonly<Record<string, unknown>>): string[] {
  let allowed = texts(capabilities?.resolutions);
  for (const parameter of capabilities?.parameters ?? []) {
    const chosen = chosen_option_value(parameter, values);
    const option = (parameter.options ?? []).find((entry) => entry.value === chosen);
    const only = option?.resolutions;
    if (Array.isArray(only) && only.length > 0) allowed = allowed.filter((resolution) => only.includes(resolution));
  }
  return allowed;
}

export interface CorrectableForm {
  durationSeconds: number;
  aspectRatio: string;
  resolution: string;
  modelParams: Readonly<Record<string, unknown>>;
  hasLastFrame: boolean;
  hasReferenceImages: boolean;
}

export interface FormCorrection {
  durationSeconds: number;
  aspectRatio: string;
  resolution: string;
}

// The values brought inside the model's lists: the resolution first (the durations may depend
// on it), then the duration and the aspect ratio. A list that is empty leaves its value alone,
// except the resolution, which becomes the empty text.
export function corrected_form(form: CorrectableForm, capabilities: ModelCapabilities | null): FormCorrection {
  const resolutions = allowed_resolutions(capabilities, form.modelParams);
  const resolution = resolutions.includes(form.resolution) ? form.resolution : (resolutions[0] ?? "");
  const durations = allowed_durations(capabilities, {
    resolution,
    hasLastFrame: form.hasLastFrame,
    hasReferenceImages: form.hasReferenceImages,
  });
  const durationSeconds = durations.length === 0 || durations.includes(form.durationSeconds) ? form.durationSeconds : durations[0]!;
  const ratios = texts(capabilities?.aspectRatios);
  const aspectRatio = ratios.length === 0 || ratios.includes(form.aspectRatio) ? form.aspectRatio : ratios[0]!;
  return { durationSeconds, aspectRatio, resolution };
}
