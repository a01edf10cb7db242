// The stores that take a frame or an image sent on from a video or the gallery: the image
// generation view's original image. Linked before the first render.

import { useImageWorkspaceStore } from "@/image-generation";
import { linkRouteReceivers } from "@/media";

export function link_route_receivers(): void {
  linkRouteReceivers({
    "image-base": (file) => useImageWorkspaceStore.getState().setOriginalImage(file),
  });
}
