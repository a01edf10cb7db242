// The video preset picker: the video presets of "both" or the given mode, on the video edit
// store ("edit"), on one beat of the video generation store, or on the whole clip. Personal
// presets belong to the clip only. Loaded on demand.

import { useContext } from "react";
import type { PresetDefinition } from "./catalogue";
import { PresetsPanel, usePersonalPresetsFollowAccount, useResolvedPresetCatalog } from "./presets-panel";
import type { PresetSelectionBinding } from "./selection";
import { type VideoPresetStores, VideoPresetStoresContext } from "./video-preset-stores";

export interface VideoPresetPickerProps {
  mode: "generate" | "edit";
  beatId?: string | null;
}

export const video_presets_for_mode = (presets: readonly PresetDefinition[], mode: "generate" | "edit") =>
  presets.filter((p) => p.mode === "both" || p.mode === mode);

function Panel({ mode, binding, personal }: { mode: "generate" | "edit"; binding: PresetSelectionBinding; personal: boolean }) {
  const catalog = useResolvedPresetCatalog();
  return <PresetsPanel modality="video" presets={video_presets_for_mode(catalog.videoPresets, mode)} binding={binding} personal={personal} />;
}

function EditPicker({ stores }: { stores: VideoPresetStores }) {
  return <Panel mode="edit" binding={stores.useEdit()} personal />;
}

function GenerationPicker({ stores, beatId }: { stores: VideoPresetStores; beatId: string | null }) {
  return <Panel mode="generate" binding={stores.useGeneration(beatId)} personal={beatId === null} />;
}

export function VideoPresetPicker({ mode, beatId = null }: VideoPresetPickerProps) {
  usePersonalPresetsFollowAccount();
  const stores = useContext(VideoPresetStoresContext);
  // Without the views' stores there is nothing to act on.
  if (!stores) return null;
  return mode === "edit" ? <EditPicker stores={stores} /> : <GenerationPicker stores={stores} beatId={beatId} />;
}
