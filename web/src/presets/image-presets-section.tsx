// The "Presets" group of the image views: the image presets over the image generation
// store's choices, and the personal presets.

import { usePersonalPresetsFollowAccount, PresetsPanel, useResolvedPresetCatalog } from "./presets-panel";
import type { PresetSelectionBinding } from "./selection";

export function ImagePresetsSection({ binding }: { binding: PresetSelectionBinding }) {
  usePersonalPresetsFollowAccount();
  const catalog = useResolvedPresetCatalog();
  return <PresetsPanel modality="image" presets={catalog.imagePresets} binding={binding} personal />;
}
