// The check a generation view makes before it submits a paid job, so that a result never
// arrives with nowhere to be saved.

import { validate_gallery_folder } from "@/platform/commands";

// Answers the folder once the native side has proven it writable. A folder that was never
// chosen throws "gallery-not-configured" without asking the native side; the native
// command's error text is passed on as it is.
export async function ensure_gallery_folder(folder: string | null | undefined): Promise<string> {
  if (folder === null || folder === undefined || folder === "") throw new Error("gallery-not-configured");
  await validate_gallery_folder({ folder });
  return folder;
}
