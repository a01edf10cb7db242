// The image presets section over this view's store.

import { useShallow } from "zustand/react/shallow";
import { ImagePresetsSection } from "@/presets";
import { useImageGenerationStore } from "./image-generation-store";

export function ImagePresets() {
  const binding = useImageGenerationStore(
    useShallow((s) => ({
      presetEnabled: s.presetEnabled,
      presetAxisSelections: s.presetAxisSelections,
      togglePreset: s.togglePreset,
      setPresetAxisOption: s.setPresetAxisOption,
      togglePresetModifier: s.togglePresetModifier,
    })),
  );
  return <ImagePresetsSection binding={binding} />;
}
