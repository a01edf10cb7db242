// The list of images the lightbox shows, and which one.

import { create } from "zustand";

export interface LightboxImage {
  // An address the img element can load, usually an object URL.
  url: string;
  // The title, and the image's alternative text.
  label: string;
}

export interface LightboxState {
  images: LightboxImage[];
  index: number;
  open: boolean;
  openAt: (images: LightboxImage[], index: number) => void;
  // The list and the index stay.
  close: () => void;
  setIndex: (index: number) => void;
}

export const useLightboxStore = create<LightboxState>()((set) => ({
  images: [],
  index: 0,
  open: false,
  openAt: (images, index) => set({ images, index, open: true }),
  close: () => set({ open: false }),
  setIndex: (index) => set({ index }),
}));
