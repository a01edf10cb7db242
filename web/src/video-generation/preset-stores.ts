import { useVideoEditPresetBinding } from "@/media";
import type { VideoPresetStores } from "@/presets";
import { useVideoGenerationPresetBinding } from "./video-generation-store";

// The preset picker's way to this store: the app gives it to the sidebar's picker, the view to
// its own beat pickers.
export const VIDEO_PRESET_STORES: VideoPresetStores = {
  useGeneration: useVideoGenerationPresetBinding,
  useEdit: useVideoEditPresetBinding,
};
