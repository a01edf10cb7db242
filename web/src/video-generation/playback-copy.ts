// Files the player plays an unsaved result from. This webview stops a clip played from an
// object URL shortly after it starts, while a file through the asset server plays and seeks, so
// a result not yet in the gallery is written to the process's private temporary folder first.

import * as fs from "@/platform/fs";
import { join, resolveDirectory } from "@/platform/path";

// "korvane-play-<uuid>.mp4" in the private temporary folder, holding the result's bytes.
export async function write_playback_copy(file: Blob): Promise<string> {
  const folder = await resolveDirectory("Temp");
  const path = await join(folder, `korvane-play-${crypto.randomUUID()}.mp4`);
  await fs.writeFile(path, file);
  return path;
}

// Deletes a copy in the background; a copy that cannot be deleted is left to the folder's own
// clean-up when the program ends.
export function delete_playback_copy(path: string): void {
  fs.remove(path).catch((error: unknown) => console.error("Could not delete the video's playback copy", error));
}
