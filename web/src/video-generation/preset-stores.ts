import type { PresetSelectionBinding, VideoPresetStores } from "@/presets";
import { useVideoGenerationPresetBinding } from "./video-generation-store";

// The preset picker's way to this store: the app gives it to the sidebar's picker, the view to
// its own beat pickers.
export const VIDEO_PRESET_STORES: VideoPresetStores = {
  useGeneration: useVideoGenerationPresetBinding,
  useEdit: (): PresetSelectionBinding => {
    throw new Error("The video edit view provides the edit store's preset choices");
  },
};
