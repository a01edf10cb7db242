// The model the 3D view shows, shared with the gallery, which opens a library model by
// setting it and switching to the 3D view. Held in memory only.

import { create } from "zustand";

export interface ViewerModel {
  // The display or file name.
  name: string;
  bytes: Uint8Array;
  // The library entry the bytes came from or went into.
  libraryId?: string;
}

export interface ViewerModelState {
  model: ViewerModel | null;
  setModel: (model: ViewerModel | null) => void;
}

export const useViewerModelStore = create<ViewerModelState>()((set) => ({
  model: null,
  setModel: (model) => set({ model }),
}));
