// A first start needs somewhere to save results: once the settings have been read from disk
// and no gallery folder is set, the folder "Korvane" in the user's Pictures folder is created
// and becomes the gallery folder.

import { useEffect } from "react";
import { exists, mkdir } from "@/platform/fs";
import { join, resolveDirectory } from "@/platform/path";
import { useSettingsStore } from "@/state/settings-store";

export const DEFAULT_GALLERY_FOLDER_NAME = "Korvane";

function settingsRestored(): Promise<void> {
  const { persist } = useSettingsStore;
  if (persist.hasHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = persist.onFinishHydration(() => {
      stop();
      resolve();
    });
  });
}

export async function seed_default_gallery_folder(): Promise<void> {
  await settingsRestored();
  if (useSettingsStore.getState().galleryFolder !== null) return;
  try {
    const folder = await join(await resolveDirectory("Picture"), DEFAULT_GALLERY_FOLDER_NAME);
    if (!(await exists(folder))) await mkdir(folder, { recursive: true });
    // The user may have chosen a folder while this one was being made.
    if (useSettingsStore.getState().galleryFolder === null) useSettingsStore.getState().setGalleryFolder(folder);
  } catch (error) {
    console.error("Failed to seed default gallery folder", error);
  }
}

// The start-up hook: seeds once per mount of the main window.
export function useDefaultGalleryFolder(): void {
  useEffect(() => {
    void seed_default_gallery_folder();
  }, []);
}
