// How the video preset picker reaches the stores it acts on. The video generation view and the
// video edit view provide their stores' choices through this context: the whole clip or one
// beat of the video generation store, and the video edit store.

import { createContext } from "react";
import type { PresetSelectionBinding } from "./selection";

export interface VideoPresetStores {
  // The clip's choices (beat null) or one beat's, in the video generation store.
  useGeneration: (beatId: string | null) => PresetSelectionBinding;
  useEdit: () => PresetSelectionBinding;
}

export const VideoPresetStoresContext = createContext<VideoPresetStores | null>(null);
