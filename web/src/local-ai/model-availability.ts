// Which model files were found present at start-up. Filled once per start by the probe the
// application root mounts; an entry that was never set counts as not present.

import { useEffect } from "react";
import { create } from "zustand";
import { check_model_exists } from "@/platform/commands";
import { model_files } from "./model-files";

export interface ModelAvailabilityState {
  present: Readonly<Record<string, boolean>>;
  setAvailable: (file: string, present: boolean) => void;
}

export const useModelAvailabilityStore = create<ModelAvailabilityState>()((set) => ({
  present: {},
  setAvailable: (file, present) => set((s) => ({ present: { ...s.present, [file]: present } })),
}));

// Asks once per file whether it is present and records the answer. A failed call leaves the
// entry unset; an answer for a file the caller no longer asks about is still recorded, since
// it is true of that file.
export function useModelAvailabilityProbe(file: string): void {
  useEffect(() => {
    check_model_exists({ filename: file }).then(
      (present) => useModelAvailabilityStore.getState().setAvailable(file, present),
      (error: unknown) => console.error(`Failed to check whether ${file} is present`, error),
    );
  }, [file]);
}

// Start-up hook: whether the fast object detector is there, which decides whether the image
// generation view offers automatic object masks.
export function useFastObjectDetectorProbe(): void {
  useModelAvailabilityProbe(model_files.objectDetectFast);
}
