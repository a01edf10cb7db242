// The preset choices a generation store keeps (the image generation store, the video
// generation store and its beats, the video edit store): which presets are on, and the chosen
// options of each of their axes. Pure functions over that pair, so that every store behaves
// the same.
//
// A preset switched off keeps its entry (as false): the entries' order is the order in which
// the presets were first switched on, which is the order they are sent in.

import { type PresetAxes, preset_default_axes } from "./catalogue";

export interface PresetSelections {
  presetEnabled: Record<string, boolean>;
  presetAxisSelections: Record<string, PresetAxes>;
}

export interface ActivePresetSelection {
  presetId: string;
  axes: PresetAxes;
}

// What a store offers the preset views: its choices and the three changes.
export interface PresetSelectionActions {
  togglePreset: (id: string, on?: boolean) => void;
  setPresetAxisOption: (presetId: string, axisId: string, optionId: string) => void;
  togglePresetModifier: (presetId: string, axisId: string, optionId: string, on: boolean) => void;
}

export type PresetSelectionBinding = PresetSelections & PresetSelectionActions;

export const EMPTY_PRESET_SELECTIONS: PresetSelections = { presetEnabled: {}, presetAxisSelections: {} };

// Switches a preset on or off (toggled when `on` is not given). A preset switched on without
// any axis selection gets the catalogue's default options.
export function toggle_preset(state: PresetSelections, id: string, on: boolean | undefined, catalog: unknown): PresetSelections {
  const enabled = on ?? state.presetEnabled[id] !== true;
  // An entry is made only by switching on, so that it marks when that first happened.
  if (!enabled && !(id in state.presetEnabled)) return state;
  const presetEnabled = { ...state.presetEnabled, [id]: enabled };
  const current = state.presetAxisSelections[id];
  if (!enabled || (current !== undefined && Object.keys(current).length > 0)) {
    return { presetEnabled, presetAxisSelections: state.presetAxisSelections };
  }
  const defaults = preset_default_axes(catalog, id);
  if (defaults === null) return { presetEnabled, presetAxisSelections: state.presetAxisSelections };
  return { presetEnabled, presetAxisSelections: { ...state.presetAxisSelections, [id]: defaults } };
}

// Sets a single-selection axis to one option.
export function set_preset_axis_option(state: PresetSelections, presetId: string, axisId: string, optionId: string): PresetSelections {
  const axes = { ...state.presetAxisSelections[presetId], [axisId]: [optionId] };
  return { presetEnabled: state.presetEnabled, presetAxisSelections: { ...state.presetAxisSelections, [presetId]: axes } };
}

// Adds an option to a multi-selection axis, or removes it.
export function toggle_preset_modifier(
  state: PresetSelections,
  presetId: string,
  axisId: string,
  optionId: string,
  on: boolean,
): PresetSelections {
  const chosen = state.presetAxisSelections[presetId]?.[axisId] ?? [];
  if (chosen.includes(optionId) === on) return state;
  const next = on ? [...chosen, optionId] : chosen.filter((id) => id !== optionId);
  const axes = { ...state.presetAxisSelections[presetId], [axisId]: next };
  return { presetEnabled: state.presetEnabled, presetAxisSelections: { ...state.presetAxisSelections, [presetId]: axes } };
}

// The presets that are on, in the order they were first switched on, with their options: the
// job's `presets` field.
export function active_preset_selections(state: PresetSelections): ActivePresetSelection[] {
  return Object.keys(state.presetEnabled)
    .filter((presetId) => state.presetEnabled[presetId] === true)
    .map((presetId) => ({ presetId, axes: state.presetAxisSelections[presetId] ?? {} }));
}
