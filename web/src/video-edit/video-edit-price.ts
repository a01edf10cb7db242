// What the edit view charges and when its apply button may be pressed: the billed length of
// the upload, the price of an edit or an extension, the conditions of the button, its label,
// the confirmation above 150 credits and the extension's length line. Pure rules, plus the
// hooks that keep the store's mode and parameters inside what the model offers.

import { useEffect, useMemo } from "react";
import { estimate_extension_credits } from "@/generation";
import { type VideoEditData, useVideoEditStore } from "@/media";
import { type ModelCapabilities, type PricingModel, estimate_edit_credits, usePricingCatalogStore } from "@/pricing";
import { active_personal_instructions, active_preset_selections, resolve_preset_catalog, usePersonalPresetsStore } from "@/presets";
import {
  type PromptBudget,
  prompt_budget,
  prompt_over_model_limit,
  prompt_too_long,
  read_preset_costs,
  reference_limit_problems,
} from "@/prompt";
import { useSettingsStore } from "@/state/settings-store";
import { capabilities_with_video, video_capabilities } from "@/video-generation";

type Models = readonly PricingModel[] | null;

export const EXTENSION_SECONDS = [3, 4, 5, 6, 7, 8, 9, 10] as const;
export const DEFAULT_EXTENSION_SECONDS = 5;
export const EXTENSION_TOTAL_SECONDS = 40;
export const CONFIRM_ABOVE_CREDITS = 150;
// The provider bills an extension's source by its frames at 24 per second.
const EXTENSION_FPS = 24;

type LengthState = Pick<VideoEditData, "probe" | "extensionMode" | "uploadPath" | "conformedPath" | "conform">;

// The length of what will be uploaded: a conformed copy is as long as its plan's target (a
// trimming conform cuts the source), anything else as the probe measured it.
export function upload_seconds(state: LengthState): number {
  if (state.probe === null) return 0;
  const conformedUpload = state.uploadPath !== null && state.uploadPath === state.conformedPath;
  if (conformedUpload && state.conform.kind === "done") return state.conform.plan.target_seconds;
  return state.probe.durationSeconds;
}

export function billed_seconds(state: LengthState): number {
  const seconds = upload_seconds(state);
  if (seconds <= 0) return 0;
  return state.extensionMode ? Math.round(seconds * EXTENSION_FPS) / EXTENSION_FPS : Math.ceil(seconds);
}

export function video_edit_price(
  models: Models,
  modelId: string,
  extending: boolean,
  billedSeconds: number,
  addedSeconds: number,
): number | null {
  if (extending) return estimate_extension_credits(models, modelId, addedSeconds);
  return billedSeconds > 0 ? estimate_edit_credits(models, modelId, billedSeconds) : null;
}

// The edit's price per second of source, shown while there is no price.
export function per_second_price(models: Models, modelId: string): number | null {
  const base = models?.find((model) => model.id === modelId)?.operations.edit?.baseCredits;
  return typeof base === "number" && Number.isFinite(base) ? base : null;
}

export const extension_offered = (models: Models, modelId: string, addedSeconds: number): boolean =>
  estimate_extension_credits(models, modelId, addedSeconds) !== null;

// At most two decimals, without trailing zeros: 33.25, 12.04, 17.
export const format_seconds = (seconds: number): string => String(Number(seconds.toFixed(2)));

// "12s + 5s → 17s / 40s", or null when there is no billed length.
export function extension_length_line(billedSeconds: number, addedSeconds: number): string | null {
  if (!(billedSeconds > 0)) return null;
  const total = billedSeconds + addedSeconds;
  return `${format_seconds(billedSeconds)}s + ${format_seconds(addedSeconds)}s → ${format_seconds(total)}s / ${EXTENSION_TOTAL_SECONDS}s`;
}

const count = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// A reference the model cannot take alongside the video; an extension takes none at all.
export function references_refused(
  references: VideoEditData["references"],
  capabilities: ModelCapabilities | null,
  extending: boolean,
): boolean {
  const counts = { object: references.subject.length, character: references.character.length, style: references.style.length };
  if (extending) return counts.object + counts.character + counts.style > 0;
  const limits = capabilities ? capabilities_with_video(capabilities, true) : null;
  return (
    reference_limit_problems(counts, {
      maxObjectReferences: count(limits?.maxObjectReferences),
      maxCharacterReferences: count(limits?.maxCharacterReferences),
      maxStyleReferences: count(limits?.maxStyleReferences),
      maxTotalReferences: count(limits?.maxTotalReferences),
    }).length > 0
  );
}

export interface VideoEditApplyFacts {
  extending: boolean;
  billedSeconds: number;
  addedSeconds: number;
  price: number | null;
  uploadPath: string | null;
  problemCount: number;
  promptBlank: boolean;
  // A preset of the edit store or a personal preset is switched on.
  presetActive: boolean;
  generating: boolean;
  referencesRefused: boolean;
  promptTooLong: boolean;
  promptOverModelLimit: boolean;
  galleryFolderSet: boolean;
}

export function video_edit_apply_enabled(facts: VideoEditApplyFacts): boolean {
  const extensionFits =
    !facts.extending || (facts.billedSeconds + facts.addedSeconds <= EXTENSION_TOTAL_SECONDS && facts.price !== null);
  return (
    extensionFits &&
    facts.uploadPath !== null &&
    facts.problemCount === 0 &&
    (!facts.promptBlank || facts.presetActive) &&
    !facts.generating &&
    !facts.referencesRefused &&
    !facts.promptTooLong &&
    !facts.promptOverModelLimit &&
    facts.galleryFolderSet
  );
}

// The button's label key (in the "video" texts).
export function apply_label_key(extending: boolean, generating: boolean, hasTurns: boolean): string {
  if (generating) return "edit.working";
  if (extending) return "extend.action";
  return hasTurns ? "edit.applyAgain" : "edit.apply";
}

export const needs_confirmation = (price: number | null): boolean => price !== null && price > CONFIRM_ABOVE_CREDITS;

// The values of `cost.confirmBody`: the balance reads "—" while unknown.
export const confirm_body_values = (price: number, balance: number | null) => ({
  cost: price,
  balance: balance === null ? "—" : balance,
});

// Each parameter whose current option (or default) is unavailable with a video input, moved
// to its first option that is available. Answers the same record when nothing moves.
export function params_for_video_input(
  capabilities: ModelCapabilities | null,
  params: Record<string, string>,
): Record<string, string> {
  let next = params;
  for (const parameter of capabilities?.parameters ?? []) {
    const current = params[parameter.id] ?? (parameter.default === null || parameter.default === undefined ? undefined : String(parameter.default));
    const option = parameter.options.find((entry) => entry.value === current);
    if (option?.unavailableWithVideoInput !== true) continue;
    const available = parameter.options.find((entry) => entry.unavailableWithVideoInput !== true);
    if (!available) continue;
    next = { ...next, [parameter.id]: available.value };
  }
  return next;
}

// Leaves extension mode once the model and seconds can no longer be extended.
export function useExtensionModeKept(addedSeconds: number): void {
  const models = usePricingCatalogStore((s) => s.models);
  const modelId = useVideoEditStore((s) => s.modelId);
  const extending = useVideoEditStore((s) => s.extensionMode);
  const offered = extension_offered(models, modelId, addedSeconds);
  useEffect(() => {
    if (extending && !offered) useVideoEditStore.getState().setExtensionMode(false);
  }, [extending, offered]);
}

// Moves the parameters off options the new model does not allow with a video input.
export function useVideoInputParamsKept(): void {
  const models = usePricingCatalogStore((s) => s.models);
  const modelId = useVideoEditStore((s) => s.modelId);
  useEffect(() => {
    const store = useVideoEditStore.getState();
    const next = params_for_video_input(video_capabilities(models, modelId), store.modelParams);
    if (next !== store.modelParams) store.setModelParams(next);
  }, [models, modelId]);
}

interface BudgetInputs {
  prompt: string;
  capabilities: ModelCapabilities | null;
  selections: Pick<VideoEditData, "presetEnabled" | "presetAxisSelections">;
  rawCosts: unknown;
  rawCatalog: unknown;
  personal: Parameters<typeof active_personal_instructions>[0];
}

// The instruction against the model's budget, less what the presets add.
function edit_prompt_budget({ prompt, capabilities, selections, rawCosts, rawCatalog, personal }: BudgetInputs): PromptBudget {
  const definitions = resolve_preset_catalog(rawCatalog, "en").videoPresets;
  return prompt_budget(prompt, capabilities?.maxPromptChars ?? undefined, "video", {
    presetCosts: read_preset_costs(rawCosts),
    definitions,
    selections: active_preset_selections(selections),
    personalPresets: active_personal_instructions(personal),
  });
}

interface FactInputs extends BudgetInputs {
  state: VideoEditData;
  models: Models;
  addedSeconds: number;
  galleryFolder: string | null;
}

function apply_facts(inputs: FactInputs): VideoEditApplyFacts {
  const { state, models, addedSeconds, capabilities } = inputs;
  const billed = billed_seconds(state);
  const budget = edit_prompt_budget(inputs);
  return {
    extending: state.extensionMode,
    billedSeconds: billed,
    addedSeconds,
    price: video_edit_price(models, state.modelId, state.extensionMode, billed, addedSeconds),
    uploadPath: state.uploadPath,
    problemCount: state.problems.length,
    promptBlank: state.prompt.trim() === "",
    presetActive: inputs.personal.activeIds.length > 0 || active_preset_selections(state).length > 0,
    generating: state.status === "generating",
    referencesRefused: references_refused(state.references, capabilities, state.extensionMode),
    promptTooLong: prompt_too_long(state.prompt),
    promptOverModelLimit: prompt_over_model_limit(budget),
    galleryFolderSet: inputs.galleryFolder !== null && inputs.galleryFolder !== "",
  };
}

// The facts of the button as the stores hold them now.
export function current_apply_facts(addedSeconds: number): VideoEditApplyFacts {
  const state = useVideoEditStore.getState();
  const catalogue = usePricingCatalogStore.getState();
  return apply_facts({
    state,
    models: catalogue.models,
    addedSeconds,
    galleryFolder: useSettingsStore.getState().galleryFolder,
    prompt: state.prompt,
    capabilities: video_capabilities(catalogue.models, state.modelId),
    selections: state,
    rawCosts: catalogue.presetCosts,
    rawCatalog: catalogue.presetCatalog,
    personal: usePersonalPresetsStore.getState(),
  });
}

// The same, kept up to date for the view.
export function useVideoEditApplyFacts(addedSeconds: number): VideoEditApplyFacts {
  const state = useVideoEditStore();
  const catalogue = usePricingCatalogStore();
  const personal = usePersonalPresetsStore();
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  return useMemo(
    () =>
      apply_facts({
        state,
        models: catalogue.models,
        addedSeconds,
        galleryFolder,
        prompt: state.prompt,
        capabilities: video_capabilities(catalogue.models, state.modelId),
        selections: state,
        rawCosts: catalogue.presetCosts,
        rawCatalog: catalogue.presetCatalog,
        personal,
      }),
    [state, catalogue, personal, galleryFolder, addedSeconds],
  );
}

// The prompt meter's budget for the edit view.
export function useVideoEditPromptBudget(capabilities: ModelCapabilities | null): PromptBudget {
  const prompt = useVideoEditStore((s) => s.prompt);
  const presetEnabled = useVideoEditStore((s) => s.presetEnabled);
  const presetAxisSelections = useVideoEditStore((s) => s.presetAxisSelections);
  const rawCosts = usePricingCatalogStore((s) => s.presetCosts);
  const rawCatalog = usePricingCatalogStore((s) => s.presetCatalog);
  const presets = usePersonalPresetsStore((s) => s.presets);
  const activeIds = usePersonalPresetsStore((s) => s.activeIds);
  const activeModifierIds = usePersonalPresetsStore((s) => s.activeModifierIds);
  return useMemo(
    () =>
      edit_prompt_budget({
        prompt,
        capabilities,
        selections: { presetEnabled, presetAxisSelections },
        rawCosts,
        rawCatalog,
        personal: { presets, activeIds, activeModifierIds },
      }),
    [prompt, capabilities, presetEnabled, presetAxisSelections, rawCosts, rawCatalog, presets, activeIds, activeModifierIds],
  );
}
