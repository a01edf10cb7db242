// The labels of presets, axes, options, categories and verticals in the interface language.

import { useTranslation } from "react-i18next";
import { useVideoStrings } from "@/i18n";
import {
  type LabelTranslator,
  PRESET_NAMESPACE,
  type PresetCategory,
  type PresetDefinition,
  type PresetModality,
  type PresetVertical,
  category_label_key,
  preset_label,
  vertical_label_key,
} from "./catalogue";
import type { PresetAxes } from "./catalogue";

export interface PresetLabels {
  of: (item: { id: string; labelKey: string; fallbackLabel: string }) => string;
  category: (category: PresetCategory | undefined, id: string) => string;
  vertical: (vertical: PresetVertical) => string;
  // "<label>: <option labels>" for a chip; the options part only when a label is there.
  chip: (preset: PresetDefinition | undefined, presetId: string, axes: PresetAxes) => string;
}

export function chip_text(labels: Pick<PresetLabels, "of">, preset: PresetDefinition | undefined, presetId: string, axes: PresetAxes): string {
  if (!preset) return presetId;
  const options = preset.axes.flatMap((axis) =>
    (axes[axis.id] ?? []).map((optionId) => {
      const option = axis.options.find((o) => o.id === optionId);
      return option ? labels.of(option).trim() : "";
    }),
  );
  const chosen = options.filter((text) => text !== "");
  const name = labels.of(preset);
  return chosen.length > 0 ? `${name}: ${chosen.join(", ")}` : name;
}

// The label functions for one modality; video labels wait for the video namespace to load.
export function usePresetLabels(modality: PresetModality): PresetLabels {
  useVideoStrings(modality === "video");
  const { i18n } = useTranslation(["common", "video"]);
  const ns = PRESET_NAMESPACE[modality];
  // The common namespace is the engine's default one: its keys are looked up without naming it.
  const scope = (options: { ns: string }) => (options.ns === "common" ? undefined : options);
  const translator: LabelTranslator = {
    exists: (key, options) => i18n.exists(key, scope(options)),
    t: (key, options) => String(i18n.t(key, scope(options))),
  };
  const of: PresetLabels["of"] = (item) => preset_label(translator, ns, item);
  return {
    of,
    category: (category, id) =>
      preset_label(translator, ns, { id, labelKey: category_label_key(modality, id), fallbackLabel: category?.fallbackLabel ?? "" }),
    vertical: (vertical) =>
      preset_label(translator, "common", { id: vertical.id, labelKey: vertical_label_key(vertical.id), fallbackLabel: vertical.fallbackLabel }),
    chip: (preset, presetId, axes) => chip_text({ of }, preset, presetId, axes),
  };
}
