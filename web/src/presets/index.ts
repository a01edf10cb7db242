export {
  type AxisSelection,
  BUILT_IN_IMAGE_CATEGORIES,
  BUILT_IN_IMAGE_PRESETS,
  BUILT_IN_VERTICALS,
  BUILT_IN_VIDEO_CATEGORIES,
  BUILT_IN_VIDEO_PRESETS,
  FALLBACK_PRESET_ICON,
  GENERAL_VERTICAL,
  type LabelTranslator,
  PRESET_ICON_NAMES,
  PRESET_NAMESPACE,
  type PresetAxes,
  type PresetAxis,
  type PresetCategory,
  type PresetDefinition,
  type PresetModality,
  type PresetMode,
  type PresetOption,
  type PresetVertical,
  type ResolvedPresetCatalog,
  category_label_key,
  pick_label,
  preset_default_axes,
  preset_label,
  resolve_preset_catalog,
  vertical_label_key,
} from "./catalogue";
export {
  type ActivePersonalInstruction,
  PERSONAL_PRESET_LIMITS,
  type PersonalPreset,
  type PersonalPresetDraft,
  type PersonalPresetKind,
  type PersonalPresetModifier,
  type PersonalPresetSelectionField,
  type PersonalPresetsState,
  type PersonalPresetsStatus,
  active_personal_instructions,
  normalize_personal_preset,
  personal_preset_selections,
  usePersonalPresetsStore,
} from "./personal-presets-store";
export {
  type ActivePresetSelection,
  EMPTY_PRESET_SELECTIONS,
  type PresetSelectionActions,
  type PresetSelectionBinding,
  type PresetSelections,
  active_preset_selections,
  set_preset_axis_option,
  toggle_preset,
  toggle_preset_modifier,
} from "./selection";
export { ImagePresetsSection } from "./image-presets-section";
export { PersonalPresetsDialog, personal_preset_error_text } from "./personal-presets-dialog";
export { PresetChipBar } from "./preset-chip-bar";
export { type PresetLibraryBinding, PresetLibraryDialog } from "./preset-library-dialog";
export { type VideoPresetStores, VideoPresetStoresContext } from "./video-preset-stores";
