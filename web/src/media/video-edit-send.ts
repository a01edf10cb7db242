// Opening a video file in the edit view from elsewhere (the gallery, the upscale view): the
// file becomes the edit's source, then the view is shown. A file that cannot be read rejects
// before anything changes.

import { describe_video_file } from "@/generation";
import { useNavigationStore } from "@/state/navigation-store";
import { VIDEO_EDIT_VIEW } from "./video-edit-run";
import { useVideoEditStore } from "./video-edit-store";

export async function sendVideoToEdit(path: string): Promise<void> {
  const file = await describe_video_file(path);
  useVideoEditStore.getState().setSource(file);
  useNavigationStore.getState().setActiveView(VIDEO_EDIT_VIEW);
}
