// Where a workbench image can go: the destinations the selected models take, and the handoff
// of a rendered file to the store of its destination before that view is shown.

import { type ReferenceCategoryId, REFERENCE_CATEGORIES, useImageGenerationStore, useImageWorkspaceStore } from "@/image-generation";
import type { ModelCapabilities } from "@/pricing";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import {
  type VideoReferenceCategoryId,
  offered_reference_categories,
  selected_video_capabilities,
  useVideoGenerationStore,
} from "@/video-generation";

export type SendDestination =
  | { kind: "base-image" }
  | { kind: "image-reference"; category: ReferenceCategoryId }
  | { kind: "first-frame" }
  | { kind: "video-reference"; category: VideoReferenceCategoryId };

export interface DestinationLists {
  imageReferences: ReferenceCategoryId[];
  videoReferences: VideoReferenceCategoryId[];
}

// The reference categories offered: all of the image job's, and those of the video categories
// the selected video generation model takes.
export function destination_lists(videoGeneration: ModelCapabilities | null): DestinationLists {
  return {
    imageReferences: REFERENCE_CATEGORIES.map((category) => category.id),
    videoReferences: offered_reference_categories(videoGeneration).map((category) => category.id),
  };
}

export function current_destination_lists(): DestinationLists {
  return destination_lists(selected_video_capabilities(useVideoGenerationStore.getState()));
}

export function destination_view(destination: SendDestination): ViewId {
  return destination.kind === "base-image" || destination.kind === "image-reference" ? "generate" : "video-generate";
}

// Hands the file to its destination's store, then shows that view. An image reference opens
// the references section but leaves its category as it was.
export async function hand_over(destination: SendDestination, file: File): Promise<void> {
  switch (destination.kind) {
    case "base-image":
      await useImageWorkspaceStore.getState().setOriginalImage(file);
      break;
    case "image-reference":
      await useImageGenerationStore.getState().addReferenceImages(destination.category, [file]);
      useSettingsStore.getState().setReferencesOpen(true);
      break;
    case "first-frame":
      await useVideoGenerationStore.getState().setFirstFrame(file);
      break;
    case "video-reference":
      await useVideoGenerationStore.getState().addReferences(destination.category, [file]);
      break;
  }
  useNavigationStore.getState().setActiveView(destination_view(destination));
}
