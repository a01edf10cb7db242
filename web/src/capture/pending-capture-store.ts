// The main window's capture that waits for its destination. Not persisted. While it holds a
// data URL, the destination picker is open; a new capture replaces the waiting one.

import { create } from "zustand";

export interface PendingCaptureState {
  pendingCaptureDataUrl: string | null;
  setPendingCapture: (dataUrl: string | null) => void;
}

export const usePendingCaptureStore = create<PendingCaptureState>()((set) => ({
  pendingCaptureDataUrl: null,
  setPendingCapture: (dataUrl) => set({ pendingCaptureDataUrl: dataUrl }),
}));
