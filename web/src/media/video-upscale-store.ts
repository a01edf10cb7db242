// What the video upscale view is working on, in memory for the program's lifetime. The
// workspace reset puts back the initial values.

import { create } from "zustand";
import type { DownloadProgress, Stage } from "@/generation";
import type { UpscaleParams, UpscaleSource } from "./video-upscale";

export const DEFAULT_UPSCALE_MODEL_ID = "flux-video-upscale";

export interface VideoUpscaleValues {
  modelId: string;
  params: UpscaleParams;
  prompt: string;
  source: UpscaleSource | null;
  resultPath: string | null;
  // The source path the result was made from.
  resultSource: string | null;
  busy: boolean;
  error: string | null;
  stage: Stage;
  startedAt: number | null;
  download: DownloadProgress | null;
}

export interface VideoUpscaleState extends VideoUpscaleValues {
  set: (values: Partial<VideoUpscaleValues>) => void;
  reset: () => void;
}

export const INITIAL_VIDEO_UPSCALE: Readonly<VideoUpscaleValues> = Object.freeze({
  modelId: DEFAULT_UPSCALE_MODEL_ID,
  params: {},
  prompt: "",
  source: null,
  resultPath: null,
  resultSource: null,
  busy: false,
  error: null,
  stage: "preparing",
  startedAt: null,
  download: null,
});

export const useVideoUpscaleStore = create<VideoUpscaleState>()((set) => ({
  ...INITIAL_VIDEO_UPSCALE,
  set: (values) => set(values),
  reset: () => set({ ...INITIAL_VIDEO_UPSCALE, params: {} }),
}));
