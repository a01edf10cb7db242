// The images the view shows: the base image the next job starts from and the last result.
// Not persisted. The base image is re-encoded as WebP first; a call overtaken by a later one
// (or by a session reset) while it is re-encoding is dropped, so the last choice wins.

import { create } from "zustand";
import { AUTO_ASPECT_RATIO } from "./aspect-ratio";
import { encode_webp_fitted } from "./image-fitting";
import { useImageGenerationStore } from "./image-generation-store";

export const BASE_IMAGE_LONG_EDGE = 2_048;
export const BASE_IMAGE_MAX_BYTES = 512_000;

export type WorkspaceMode = "result" | "original" | "compare";

export interface WorkspaceImage {
  file: File;
  previewUrl: string;
}

export interface ImageWorkspaceState {
  mode: WorkspaceMode;
  originalImage: WorkspaceImage | null;
  resultImage: WorkspaceImage | null;
  setMode: (mode: WorkspaceMode) => void;
  setOriginalImage: (file: File | null, onSet?: () => void) => Promise<void>;
  setResultImage: (file: File | null) => void;
  resetSession: () => void;
}

let request = 0;

const image = (file: File): WorkspaceImage => ({ file, previewUrl: URL.createObjectURL(file) });
const revoke = (old: WorkspaceImage | null) => {
  if (old) URL.revokeObjectURL(old.previewUrl);
};

export const useImageWorkspaceStore = create<ImageWorkspaceState>()((set, get) => ({
  mode: "result",
  originalImage: null,
  resultImage: null,
  setMode: (mode) => set({ mode }),
  setOriginalImage: async (file, onSet) => {
    const ticket = ++request;
    if (file === null) {
      revoke(get().originalImage);
      set({ originalImage: null, mode: "original" });
      return;
    }
    let fitted: File;
    try {
      fitted = await encode_webp_fitted(file, BASE_IMAGE_LONG_EDGE, BASE_IMAGE_MAX_BYTES);
    } catch (error) {
      console.error("Failed to resize base image", error);
      return;
    }
    if (ticket !== request) return;
    revoke(get().originalImage);
    set({ originalImage: image(fitted), mode: "original" });
    useImageGenerationStore.getState().setParameter("aspectRatio", AUTO_ASPECT_RATIO);
    onSet?.();
  },
  setResultImage: (file) => {
    revoke(get().resultImage);
    set({ resultImage: file ? image(file) : null, mode: "result" });
  },
  resetSession: () => {
    request++;
    const { originalImage, resultImage } = get();
    revoke(originalImage);
    revoke(resultImage);
    set({ originalImage: null, resultImage: null, mode: "result" });
  },
}));
