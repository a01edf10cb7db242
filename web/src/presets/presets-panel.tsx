// What the image presets section and the video preset picker share: the resolved catalogue,
// the vertical filter, the chip bar, the library and (when allowed) the personal presets.

import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { usePricingCatalogStore } from "@/pricing";
import { useSettingsStore } from "@/state/settings-store";
import { type PresetDefinition, type PresetModality, type ResolvedPresetCatalog, resolve_preset_catalog } from "./catalogue";
import { effective_vertical, library_categories, offered_verticals, presets_of_vertical } from "./library";
import { PersonalPresetsDialog } from "./personal-presets-dialog";
import { usePersonalPresetsStore } from "./personal-presets-store";
import { type PresetChip, PresetChipBar } from "./preset-chip-bar";
import { usePresetLabels } from "./preset-labels";
import { type PresetLibraryBinding, PresetLibraryDialog } from "./preset-library-dialog";
import { type PresetSelectionBinding, active_preset_selections } from "./selection";

// The catalogue as the interface shows it in the current language.
export function useResolvedPresetCatalog(): ResolvedPresetCatalog {
  const server = usePricingCatalogStore((s) => s.presetCatalog);
  const language = useSettingsStore((s) => s.language);
  return useMemo(() => resolve_preset_catalog(server, language), [server, language]);
}

// The personal presets follow the account: fetched when it becomes connected, dropped when it
// is not.
export function usePersonalPresetsFollowAccount(): boolean {
  const connected = useAccountStore((s) => s.status === "connected");
  useEffect(() => {
    const store = usePersonalPresetsStore.getState();
    if (connected) void store.fetchAll();
    else store.clearAll();
  }, [connected]);
  return connected;
}

export function library_binding(binding: PresetSelectionBinding): PresetLibraryBinding {
  return {
    isEnabled: (id) => binding.presetEnabled[id] === true,
    selectedOptions: (id, axis) => binding.presetAxisSelections[id]?.[axis] ?? [],
    toggle: (id, on) => binding.togglePreset(id, on),
    setSingleAxis: binding.setPresetAxisOption,
    toggleMultiAxisOption: binding.togglePresetModifier,
  };
}

export interface PresetsPanelProps {
  modality: PresetModality;
  // The presets of this place (the video picker keeps those of its mode).
  presets: PresetDefinition[];
  binding: PresetSelectionBinding;
  // Whether personal presets belong here (chips and "My Presets").
  personal: boolean;
}

export function PresetsPanel({ modality, presets, binding, personal }: PresetsPanelProps) {
  const { t } = useTranslation();
  const catalog = useResolvedPresetCatalog();
  const labels = usePresetLabels(modality);
  const connected = useAccountStore((s) => s.status === "connected");
  const chosenVertical = useSettingsStore((s) => s.activeVertical);
  const setActiveVertical = useSettingsStore((s) => s.setActiveVertical);
  const personalPresets = usePersonalPresetsStore((s) => s.presets);
  const personalActive = usePersonalPresetsStore((s) => s.activeIds);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [personalOpen, setPersonalOpen] = useState(false);

  const verticals = offered_verticals(presets, catalog.verticals);
  const vertical = effective_vertical(chosenVertical, verticals);
  const categories = library_categories(presets_of_vertical(presets, vertical), catalog.categories, modality);
  const byId = new Map(presets.map((p) => [p.id, p]));

  const chips: PresetChip[] = active_preset_selections(binding).map(({ presetId, axes }) => ({
    key: `preset:${presetId}`,
    label: labels.chip(byId.get(presetId), presetId, axes),
    onRemove: () => binding.togglePreset(presetId, false),
  }));
  const showPersonal = personal && connected;
  if (showPersonal) {
    for (const id of personalActive) {
      const name = personalPresets.find((p) => p.id === id)?.name.trim();
      chips.push({
        key: `personal:${id}`,
        label: name || id,
        onRemove: () => usePersonalPresetsStore.getState().toggleActive(id, false),
      });
    }
  }

  return (
    <div data-slot="presets-panel" data-modality={modality}>
      <PresetChipBar chips={chips} onBrowse={() => setLibraryOpen(true)} onOpenPersonal={showPersonal ? () => setPersonalOpen(true) : null} />
      <PresetLibraryDialog
        open={libraryOpen}
        onOpenChange={setLibraryOpen}
        title={t("presetLibrary.title")}
        categories={categories}
        binding={library_binding(binding)}
        verticals={verticals}
        selectedVertical={vertical}
        onSelectVertical={setActiveVertical}
        labels={labels}
      />
      {showPersonal && <PersonalPresetsDialog open={personalOpen} onOpenChange={setPersonalOpen} />}
    </div>
  );
}
