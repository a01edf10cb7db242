// Opening a video file in the edit view from elsewhere (the gallery, the upscale view): the
// file becomes the edit's source, then the view is shown. A file that cannot be read rejects
// before anything changes.

import { describe_video_file } from "@/generation";
import { useNavigationStore } from "@/state/navigation-store";
import { useVideoEditStore } from "./video-edit-store";

// The view's id in the view table.
export const VIDEO_EDIT_VIEW = "video-edit";

export async function sendVideoToEdit(path: string): Promise<void> {
  const file = await describe_video_file(path);
  useVideoEditStore.getState().setSource(file);
  useNavigationStore.getState().setActiveView(VIDEO_EDIT_VIEW);
}
