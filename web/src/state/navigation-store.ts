// Which view the main window shows. Held in memory only: every page load begins on the image
// generation view.

import { create } from "zustand";
import type { ToolId } from "./tool-registry";

export type ViewId = ToolId | "account" | "gallery" | "settings" | "3d";

export interface NavigationState {
  activeView: ViewId;
  // Counts workspace resets; the tool views are keyed by it.
  sessionResetEpoch: number;
  // A video result arrived that the user has not looked at yet.
  videoResultUnseen: boolean;
  // A gallery entry the gallery view reveals when it opens.
  galleryTargetPath: string | null;
  galleryFilter: string;
  setActiveView: (view: ViewId) => void;
  bumpSessionResetEpoch: () => void;
  setVideoResultUnseen: (unseen: boolean) => void;
  openGalleryAt: (path: string) => void;
  openModelGallery: () => void;
  setGalleryFilter: (filter: string) => void;
  clearGalleryTarget: () => void;
}

export const useNavigationStore = create<NavigationState>()((set) => ({
  activeView: "generate",
  sessionResetEpoch: 0,
  videoResultUnseen: false,
  galleryTargetPath: null,
  galleryFilter: "all",
  setActiveView: (activeView) => set({ activeView }),
  bumpSessionResetEpoch: () => set((s) => ({ sessionResetEpoch: s.sessionResetEpoch + 1 })),
  setVideoResultUnseen: (videoResultUnseen) => set({ videoResultUnseen }),
  openGalleryAt: (path) => set({ galleryTargetPath: path, galleryFilter: "all", activeView: "gallery" }),
  openModelGallery: () => set({ galleryTargetPath: null, galleryFilter: "3d", activeView: "gallery" }),
  setGalleryFilter: (galleryFilter) => set({ galleryFilter }),
  clearGalleryTarget: () => set({ galleryTargetPath: null }),
}));
