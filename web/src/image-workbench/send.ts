// Where a workbench image can go: the destinations the selected models take, and the handoff
// of a rendered file to the store of its destination before that view is shown.

import { type ReferenceCategoryId, REFERENCE_CATEGORIES, useImageGenerationStore, useImageWorkspaceStore } from "@/image-generation";
import { VIDEO_EDIT_VIEW, useVideoEditStore } from "@/media";
import { type ModelCapabilities, usePricingCatalogStore } from "@/pricing";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import {
  type VideoReferenceCategoryId,
  capabilities_with_video,
  offered_reference_categories,
  selected_video_capabilities,
  useVideoGenerationStore,
  video_capabilities,
} from "@/video-generation";

export type SendDestination =
  | { kind: "base-image" }
  | { kind: "image-reference"; category: ReferenceCategoryId }
  | { kind: "first-frame" }
  | { kind: "video-reference"; category: VideoReferenceCategoryId }
  | { kind: "video-edit-reference"; category: VideoReferenceCategoryId };

export interface DestinationLists {
  imageReferences: ReferenceCategoryId[];
  videoReferences: VideoReferenceCategoryId[];
  videoEditReferences: VideoReferenceCategoryId[];
}

const category_ids = (capabilities: ModelCapabilities | null) => offered_reference_categories(capabilities).map((category) => category.id);

// The reference categories offered: all of the image job's, the video categories the selected
// video generation model takes, and those the selected video edit model takes beside its
// source video.
export function destination_lists(videoGeneration: ModelCapabilities | null, videoEdit: ModelCapabilities | null): DestinationLists {
  return {
    imageReferences: REFERENCE_CATEGORIES.map((category) => category.id),
    videoReferences: category_ids(videoGeneration),
    videoEditReferences: category_ids(videoEdit ? capabilities_with_video(videoEdit, true) : null),
  };
}

export function current_destination_lists(): DestinationLists {
  const editModel = video_capabilities(usePricingCatalogStore.getState().models, useVideoEditStore.getState().modelId);
  return destination_lists(selected_video_capabilities(useVideoGenerationStore.getState()), editModel);
}

export function destination_view(destination: SendDestination): ViewId {
  switch (destination.kind) {
    case "base-image":
    case "image-reference":
      return "generate";
    case "video-edit-reference":
      return VIDEO_EDIT_VIEW;
    case "first-frame":
    case "video-reference":
      return "video-generate";
  }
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
    case "video-edit-reference":
      await useVideoEditStore.getState().addReferences(destination.category, [file]);
      break;
  }
  useNavigationStore.getState().setActiveView(destination_view(destination));
}
