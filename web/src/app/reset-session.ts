// The workspace reset: every tool store drops what the user was working on, as if the program
// had been restarted, while the settings stay. The stores' steps run in the order of
// TOOL_STORE_RESETS: the camera-angle control starts afresh, the video upscale view goes back
// to its initial values, the image generation view drops its prompt, references and masks (its
// model and parameters stay), no personal preset stays switched on (the fetched list stays),
// the video generation view drops its form and jobs (model, ratio and duration stay), the video
// edit view deletes its conformed upload (not awaited) and goes back to its initial values,
// then the image view drops its base image and result, the comparison pair is emptied, the
// local tools' files are dropped, the lightbox closes and the 3D view drops its model. A
// feature adds its step to this list at its place. Then the unseen-video dot is cleared and
// the reset epoch counted up, which mounts every keyed view afresh. The shown view does not
// change.

import { useCameraAngleStore, useImageGenerationStore, useImageWorkspaceStore } from "@/image-generation";
import { useComparisonWorkspaceStore, useToolFilesStore } from "@/local-ai";
import { useVideoEditStore, useVideoUpscaleStore } from "@/media";
import { useLightboxStore } from "@/notifications";
import { usePersonalPresetsStore } from "@/presets";
import { useNavigationStore } from "@/state/navigation-store";
import { useViewerModelStore } from "@/state/viewer-model-store";
import { useVideoGenerationStore } from "@/video-generation";

export const TOOL_STORE_RESETS: readonly (() => void)[] = [
  () => useCameraAngleStore.getState().reset(),
  () => useVideoUpscaleStore.getState().reset(),
  () => useImageGenerationStore.getState().resetSession(),
  () => usePersonalPresetsStore.getState().clearActive(),
  () => useVideoGenerationStore.getState().resetSession(),
  () => useVideoEditStore.getState().discardConformed(),
  () => useVideoEditStore.getState().reset(),
  () => useImageWorkspaceStore.getState().resetSession(),
  () => useComparisonWorkspaceStore.getState().reset(),
  () => useToolFilesStore.getState().resetAll(),
  () => useLightboxStore.getState().close(),
  () => useViewerModelStore.getState().setModel(null),
];

export function runSessionReset(steps: readonly (() => void)[]): void {
  for (const step of steps) step();
  const navigation = useNavigationStore.getState();
  navigation.setVideoResultUnseen(false);
  navigation.bumpSessionResetEpoch();
}

export function resetSession(): void {
  runSessionReset(TOOL_STORE_RESETS);
}
