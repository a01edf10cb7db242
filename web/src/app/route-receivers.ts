// The stores that take a frame or an image sent on from a video or the gallery: the image
// generation view's original image and the video generation view's two frames. Linked before the first render.

import { useImageWorkspaceStore } from "@/image-generation";
import { linkRouteReceivers } from "@/media";
import { useVideoGenerationStore } from "@/video-generation";

export function link_route_receivers(): void {
  linkRouteReceivers({
    "image-base": (file) => useImageWorkspaceStore.getState().setOriginalImage(file),
    "video-first-frame": (file) => useVideoGenerationStore.getState().setFirstFrame(file),
    "video-last-frame": (file) => useVideoGenerationStore.getState().setLastFrame(file),
  });
}
