// Removing a gallery item: a model from the 3D library, an audio bundle's files and then its
// receipt, or one file, each moved to the trash. The first error stops the sequence.

import { audio_bundle_files, read_audio_receipt } from "@/generation";
import { delete_library_model } from "@/models-3d";
import { delete_to_trash } from "@/platform/commands";
import type { GalleryItem } from "./gallery-items";

export async function delete_gallery_item(item: GalleryItem): Promise<void> {
  if (item.kind === "3d") {
    if (!item.model) throw new Error("Missing library entry");
    await delete_library_model(item.model);
    return;
  }
  if (item.kind === "audio") {
    // A receipt that breaks the bundle rules is refused here, so nothing is trashed.
    const receipt = await read_audio_receipt(item.path);
    for (const path of await audio_bundle_files(item.path, receipt)) await delete_to_trash({ path });
    return;
  }
  await delete_to_trash({ path: item.path });
}
