// What the video generation view is working on: the form (prompt or storyboard beats, model,
// duration, ratio, resolution, parameters), the frames, reference images and media, the preset
// choices of the clip and of each beat, and the jobs that run or have finished. Nothing here
// is kept across restarts. Every image is re-encoded as a small WebP before it is stored.

import type { DownloadProgress, Stage } from "@/generation";
import { encode_webp_fitted } from "@/image-generation";
import { type ModelCapabilities, usePricingCatalogStore } from "@/pricing";
import {
  type ActivePresetSelection,
  EMPTY_PRESET_SELECTIONS,
  type PresetSelectionBinding,
  type PresetSelections,
  active_preset_selections,
  set_preset_axis_option,
  toggle_preset,
  toggle_preset_modifier,
} from "@/presets";
import { create } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { MAX_BEATS, type VideoBeat, beat_step, weights_after_boundary, weights_after_length } from "./beats";
import { corrected_form } from "./form-rules";
import { DEFAULT_VIDEO_MODEL_ID, video_capabilities } from "./models";
import { VIDEO_REFERENCE_CATEGORIES, type VideoReferenceCategoryId, total_reference_maximum } from "./reference-categories";
import { delete_playback_copy, write_playback_copy } from "./playback-copy";
import { check_reference_media, type DurationReader, reference_image_count } from "./reference-media";

export const FRAME_LONG_EDGE = 2_048;
export const FRAME_MAX_BYTES = 512_000;
export const REFERENCE_LONG_EDGE = 1_024;

export interface VideoImage {
  id: string;
  file: File;
  previewUrl: string;
}

export type VideoJobStatus = "generating" | "done" | "error";

export interface VideoJob {
  id: string;
  status: VideoJobStatus;
  modelId: string;
  modelLabel: string;
  durationSeconds: number;
  startedAt: number;
  finishedAt: number | null;
  resultUrl: string | null;
  // The result itself: the edit view and the player's file copy read its bytes.
  resultFile: File | null;
  // The result's file in the gallery once saved: the player plays it from there.
  resultPath: string | null;
  // A copy of the unsaved result in the private temporary folder, for the player; deleted with
  // the job.
  playbackPath: string | null;
  error: string | null;
  stage: Stage | null;
  resultDownloadProgress: DownloadProgress | null;
}

export interface VideoGenerationData extends PresetSelections {
  prompt: string;
  beats: VideoBeat[];
  useBeats: boolean;
  selectedBeatId: string | null;
  modelId: string;
  aspectRatio: string;
  durationSeconds: number;
  resolution: string;
  modelParams: Record<string, string>;
  firstFrame: VideoImage | null;
  lastFrame: VideoImage | null;
  references: Record<VideoReferenceCategoryId, VideoImage[]>;
  referenceVideos: File[];
  referenceAudios: File[];
  avoid: string[];
  jobs: VideoJob[];
  selectedJobId: string | null;
}

export interface NewVideoJob {
  id: string;
  modelId: string;
  modelLabel: string;
  durationSeconds: number;
}

export interface VideoGenerationActions {
  setPrompt: (prompt: string) => void;
  setUseBeats: (on: boolean) => void;
  setModelId: (id: string) => void;
  setModelParams: (params: Record<string, string>) => void;
  setAspectRatio: (ratio: string) => void;
  setDurationSeconds: (seconds: number) => void;
  setResolution: (resolution: string) => void;
  addAvoid: (text: string) => void;
  removeAvoid: (text: string) => void;
  activePresetSelections: () => ActivePresetSelection[];
  togglePreset: (id: string, on?: boolean, beatId?: string | null) => void;
  setPresetAxisOption: (presetId: string, axisId: string, optionId: string, beatId?: string | null) => void;
  togglePresetModifier: (presetId: string, axisId: string, optionId: string, on: boolean, beatId?: string | null) => void;
  // Brings duration, ratio and resolution inside what the model allows with the current inputs.
  applyCorrections: () => void;
  resetSession: () => void;

  setFirstFrame: (file: File | null) => Promise<void>;
  setLastFrame: (file: File | null) => Promise<void>;
  swapFrames: () => void;
  addReferences: (categoryId: VideoReferenceCategoryId, files: readonly File[]) => Promise<void>;
  removeReference: (categoryId: VideoReferenceCategoryId, id: string) => void;
  moveOrderedImage: (from: number, to: number) => void;
  // Reject with a ReferenceMediaError when the new list fails its check.
  addReferenceVideos: (files: readonly File[], readDuration?: DurationReader) => Promise<void>;
  addReferenceAudios: (files: readonly File[], readDuration?: DurationReader) => Promise<void>;
  removeReferenceVideo: (index: number) => void;
  removeReferenceAudio: (index: number) => void;

  beginJob: (job: NewVideoJob) => void;
  updateJobTransfer: (id: string, stage: Stage, progress?: DownloadProgress | null) => void;
  completeJob: (id: string, file: File) => void;
  setJobResultPath: (id: string, path: string) => void;
  failJob: (id: string, message: string) => void;
  dismissJob: (id: string) => void;
  selectJob: (id: string | null) => void;
  // Writes the playback copy of a finished job that has no gallery file and no copy yet.
  preparePlayback: (id: string) => Promise<void>;

  addBeat: (limit?: number) => void;
  removeBeat: (id: string) => void;
  updateBeat: (id: string, text: string) => void;
  selectBeat: (id: string | null) => void;
  moveBeat: (from: number, to: number) => void;
  setBeatWeights: (weights: readonly number[]) => void;
  setBeatBoundary: (index: number, time: number, step?: number) => void;
  setBeatDuration: (index: number, length: number, step?: number) => void;
}

export type VideoGenerationState = VideoGenerationData & VideoGenerationActions;

const newBeat = (weight = 1): VideoBeat => ({ id: crypto.randomUUID(), text: "", weight, presetEnabled: {}, presetAxisSelections: {} });

const emptyReferences = () =>
  Object.fromEntries(VIDEO_REFERENCE_CATEGORIES.map((category) => [category.id, []])) as unknown as Record<
    VideoReferenceCategoryId,
    VideoImage[]
  >;

export function initial_video_generation_data(): VideoGenerationData {
  return {
    prompt: "",
    beats: [newBeat()],
    useBeats: false,
    selectedBeatId: null,
    modelId: DEFAULT_VIDEO_MODEL_ID,
    aspectRatio: "16:9",
    durationSeconds: 5,
    resolution: "360p",
    modelParams: {},
    firstFrame: null,
    lastFrame: null,
    references: emptyReferences(),
    referenceVideos: [],
    referenceAudios: [],
    presetEnabled: {},
    presetAxisSelections: {},
    avoid: [],
    jobs: [],
    selectedJobId: null,
  };
}

// The chosen model's capabilities in the current catalogue (the built-in list before it loads).
export function selected_video_capabilities(state: Pick<VideoGenerationData, "modelId">): ModelCapabilities | null {
  return video_capabilities(usePricingCatalogStore.getState().models, state.modelId);
}

const revoke = (image: VideoImage | null | undefined) => {
  if (image) URL.revokeObjectURL(image.previewUrl);
};

// A finished job's object URL and playback copy go when the job goes.
const releaseResult = (job: VideoJob) => {
  if (job.resultUrl) URL.revokeObjectURL(job.resultUrl);
  if (job.playbackPath) delete_playback_copy(job.playbackPath);
};

// The jobs whose playback copy is being written.
const copying = new Set<string>();

async function fitted(file: File, longEdge: number, maxBytes: number | undefined, failure: string): Promise<VideoImage | null> {
  try {
    const encoded = maxBytes === undefined ? await encode_webp_fitted(file, longEdge) : await encode_webp_fitted(file, longEdge, maxBytes);
    return { id: crypto.randomUUID(), file: encoded, previewUrl: URL.createObjectURL(encoded) };
  } catch (error) {
    console.error(failure, error);
    return null;
  }
}

const hasFrame = (state: VideoGenerationData) => state.firstFrame !== null || state.lastFrame !== null;
const anyReference = (state: VideoGenerationData) =>
  reference_image_count(state.references) + state.referenceVideos.length + state.referenceAudios.length > 0;

// A frame cannot be set while the model excludes frames alongside references and one is attached.
const framesRefused = (state: VideoGenerationData, capabilities: ModelCapabilities | null) =>
  capabilities?.framesExcludeReferences === true && anyReference(state);

function mediaRefused(state: VideoGenerationData, capabilities: ModelCapabilities | null, kind: "video" | "audio"): boolean {
  if (capabilities?.framesExcludeReferences === true && hasFrame(state)) return true;
  if (kind === "video" && capabilities?.orderedImageInput === true) {
    return hasFrame(state) || reference_image_count(state.references) > 0;
  }
  return false;
}

const finite = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

const moved = <T>(list: readonly T[], from: number, to: number): T[] | null => {
  if (from < 0 || from >= list.length || to < 0 || to >= list.length || from === to) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item!);
  return next;
};

export const useVideoGenerationStore = create<VideoGenerationState>()((set, get) => {
  const capabilities = () => selected_video_capabilities(get());

  // Applies a preset change to the clip's choices or to one beat's.
  const presetChange = (beatId: string | null | undefined, change: (selections: PresetSelections) => PresetSelections) => {
    if (beatId === null || beatId === undefined) {
      set((state) => change(state));
      return;
    }
    set((state) => ({
      beats: state.beats.map((beat) => (beat.id === beatId ? { ...beat, ...change(beat) } : beat)),
    }));
  };

  const setFrame = async (which: "firstFrame" | "lastFrame", file: File | null, name: string) => {
    if (file === null) {
      revoke(get()[which]);
      set({ [which]: null } as Pick<VideoGenerationData, typeof which>);
      get().applyCorrections();
      return;
    }
    if (framesRefused(get(), capabilities())) return;
    const image = await fitted(file, FRAME_LONG_EDGE, FRAME_MAX_BYTES, `Failed to resize video ${name}`);
    if (!image) return;
    // A reference may have been attached while the image was encoded.
    if (framesRefused(get(), capabilities())) {
      revoke(image);
      return;
    }
    revoke(get()[which]);
    set({ [which]: image } as Pick<VideoGenerationData, typeof which>);
    get().applyCorrections();
  };

  const addMedia = async (
    field: "referenceVideos" | "referenceAudios",
    kind: "video" | "audio",
    files: readonly File[],
    readDuration: DurationReader | undefined,
  ) => {
    const before = get();
    const model = capabilities();
    if (files.length === 0 || mediaRefused(before, model, kind)) return;
    const list = [...before[field], ...files];
    const limits =
      kind === "video"
        ? {
            maxCount: finite(model?.maxReferenceVideos),
            maxTotalSeconds: finite(model?.maxReferenceVideoSeconds),
            ...(typeof model?.maxReferenceVideoBytes === "number" ? { maxBytesPerFile: model.maxReferenceVideoBytes } : {}),
          }
        : { maxCount: finite(model?.maxReferenceAudios), maxTotalSeconds: finite(model?.maxReferenceAudioSeconds) };
    await check_reference_media(list, kind, limits, readDuration);
    const after = get();
    // The check reads every file; the form may have moved on in the meantime.
    if (after.modelId !== before.modelId || after[field] !== before[field] || mediaRefused(after, capabilities(), kind)) return;
    set({ [field]: list } as Pick<VideoGenerationData, typeof field>);
  };

  const setWeights = (weights: number[] | null) => {
    if (weights) set((state) => ({ beats: state.beats.map((beat, index) => ({ ...beat, weight: weights[index]! })) }));
  };

  return {
    ...initial_video_generation_data(),

    setPrompt: (prompt) => set({ prompt }),
    setUseBeats: (useBeats) => set({ useBeats }),
    setModelId: (modelId) => {
      set({ modelId });
      get().applyCorrections();
    },
    setModelParams: (modelParams) => {
      set({ modelParams });
      get().applyCorrections();
    },
    setAspectRatio: (aspectRatio) => set({ aspectRatio }),
    setDurationSeconds: (durationSeconds) => set({ durationSeconds }),
    setResolution: (resolution) => {
      set({ resolution });
      get().applyCorrections();
    },
    addAvoid: (text) => {
      const trimmed = text.trim();
      if (trimmed === "" || get().avoid.includes(trimmed)) return;
      set((state) => ({ avoid: [...state.avoid, trimmed] }));
    },
    removeAvoid: (text) => set((state) => ({ avoid: state.avoid.filter((entry) => entry !== text) })),
    activePresetSelections: () => active_preset_selections(get()),
    togglePreset: (id, on, beatId) =>
      presetChange(beatId, (selections) => toggle_preset(selections, id, on, usePricingCatalogStore.getState().presetCatalog)),
    setPresetAxisOption: (presetId, axisId, optionId, beatId) =>
      presetChange(beatId, (selections) => set_preset_axis_option(selections, presetId, axisId, optionId)),
    togglePresetModifier: (presetId, axisId, optionId, on, beatId) =>
      presetChange(beatId, (selections) => toggle_preset_modifier(selections, presetId, axisId, optionId, on)),
    applyCorrections: () => {
      const state = get();
      const correction = corrected_form(
        {
          durationSeconds: state.durationSeconds,
          aspectRatio: state.aspectRatio,
          resolution: state.resolution,
          modelParams: state.modelParams,
          hasLastFrame: state.lastFrame !== null,
          hasReferenceImages: reference_image_count(state.references) > 0,
        },
        capabilities(),
      );
      if (
        correction.durationSeconds !== state.durationSeconds ||
        correction.aspectRatio !== state.aspectRatio ||
        correction.resolution !== state.resolution
      ) {
        set(correction);
      }
    },
    resetSession: () => {
      const state = get();
      revoke(state.firstFrame);
      revoke(state.lastFrame);
      for (const list of Object.values(state.references)) list.forEach(revoke);
      state.jobs.forEach(releaseResult);
      set({
        ...initial_video_generation_data(),
        modelId: state.modelId,
        aspectRatio: state.aspectRatio,
        durationSeconds: state.durationSeconds,
      });
      get().applyCorrections();
    },

    setFirstFrame: (file) => setFrame("firstFrame", file, "first frame"),
    setLastFrame: (file) => setFrame("lastFrame", file, "last frame"),
    swapFrames: () => set((state) => ({ firstFrame: state.lastFrame, lastFrame: state.firstFrame })),
    addReferences: async (categoryId, files) => {
      if (files.length === 0) return;
      const images: VideoImage[] = [];
      for (const file of files) {
        const image = await fitted(file, REFERENCE_LONG_EDGE, undefined, "Failed to resize video reference image");
        if (!image) {
          images.forEach(revoke);
          return;
        }
        images.push(image);
      }
      const state = get();
      const model = capabilities();
      const refused =
        (model?.framesExcludeReferences === true && hasFrame(state)) ||
        (model?.orderedImageInput === true && (state.referenceVideos.length > 0 || hasFrame(state) || categoryId !== "subject")) ||
        reference_image_count(state.references) + images.length > total_reference_maximum(model);
      if (refused) {
        images.forEach(revoke);
        return;
      }
      set({ references: { ...state.references, [categoryId]: [...state.references[categoryId], ...images] } });
      get().applyCorrections();
    },
    removeReference: (categoryId, id) => {
      const state = get();
      revoke(state.references[categoryId].find((image) => image.id === id));
      set({ references: { ...state.references, [categoryId]: state.references[categoryId].filter((image) => image.id !== id) } });
      get().applyCorrections();
    },
    moveOrderedImage: (from, to) => {
      const state = get();
      const subject = moved(state.references.subject, from, to);
      if (subject) set({ references: { ...state.references, subject } });
    },
    addReferenceVideos: (files, readDuration) => addMedia("referenceVideos", "video", files, readDuration),
    addReferenceAudios: (files, readDuration) => addMedia("referenceAudios", "audio", files, readDuration),
    removeReferenceVideo: (index) => set((state) => ({ referenceVideos: state.referenceVideos.filter((_, at) => at !== index) })),
    removeReferenceAudio: (index) => set((state) => ({ referenceAudios: state.referenceAudios.filter((_, at) => at !== index) })),

    beginJob: (job) =>
      set((state) => ({
        jobs: [
          ...state.jobs,
          {
            ...job,
            status: "generating",
            startedAt: Date.now(),
            finishedAt: null,
            resultUrl: null,
            resultFile: null,
            resultPath: null,
            playbackPath: null,
            error: null,
            stage: "uploading",
            resultDownloadProgress: null,
          },
        ],
      })),
    updateJobTransfer: (id, stage, progress) =>
      set((state) => ({
        jobs: state.jobs.map((job) => {
          if (job.id !== id) return job;
          const resultDownloadProgress = stage === "downloading" ? (progress ?? job.resultDownloadProgress) : null;
          return { ...job, stage, resultDownloadProgress };
        }),
      })),
    completeJob: (id, file) => {
      const state = get();
      if (!state.jobs.some((job) => job.id === id)) return;
      const resultUrl = URL.createObjectURL(file);
      const selected = state.jobs.find((job) => job.id === state.selectedJobId);
      set({
        jobs: state.jobs.map((job) =>
          job.id === id ? { ...job, status: "done", finishedAt: Date.now(), resultUrl, resultFile: file, stage: null } : job,
        ),
        selectedJobId: selected?.status === "done" ? state.selectedJobId : id,
      });
    },
    setJobResultPath: (id, resultPath) =>
      set((state) => ({ jobs: state.jobs.map((job) => (job.id === id ? { ...job, resultPath } : job)) })),
    failJob: (id, message) =>
      set((state) => ({
        jobs: state.jobs.map((job) => (job.id === id ? { ...job, status: "error", error: message, finishedAt: Date.now(), stage: null } : job)),
      })),
    dismissJob: (id) => {
      const state = get();
      const job = state.jobs.find((entry) => entry.id === id);
      if (!job) return;
      releaseResult(job);
      const jobs = state.jobs.filter((entry) => entry.id !== id);
      const newestDone = [...jobs].reverse().find((entry) => entry.status === "done");
      set({ jobs, selectedJobId: state.selectedJobId === id ? (newestDone?.id ?? null) : state.selectedJobId });
    },
    selectJob: (selectedJobId) => set({ selectedJobId }),
    preparePlayback: async (id) => {
      const job = get().jobs.find((entry) => entry.id === id);
      if (!job || job.status !== "done" || !job.resultFile || job.resultPath !== null || job.playbackPath !== null) return;
      if (copying.has(id)) return;
      copying.add(id);
      let path: string;
      try {
        path = await write_playback_copy(job.resultFile);
      } catch (error) {
        console.error("Could not write the video for playing", error);
        return;
      } finally {
        copying.delete(id);
      }
      // The job may have been dismissed, or the session reset, while the copy was written.
      if (!get().jobs.some((entry) => entry.id === id && entry.resultFile === job.resultFile)) {
        delete_playback_copy(path);
        return;
      }
      set((state) => ({ jobs: state.jobs.map((entry) => (entry.id === id ? { ...entry, playbackPath: path } : entry)) }));
    },

    addBeat: (limit = MAX_BEATS) => {
      const state = get();
      if (state.beats.length >= Math.min(MAX_BEATS, limit, state.durationSeconds)) return;
      const average = state.beats.length === 0 ? 1 : state.beats.reduce((sum, beat) => sum + beat.weight, 0) / state.beats.length;
      const beat = newBeat(average);
      set({ beats: [...state.beats, beat], selectedBeatId: beat.id });
    },
    removeBeat: (id) => {
      const state = get();
      if (state.beats.length <= 1 || !state.beats.some((beat) => beat.id === id)) return;
      set({
        beats: state.beats.filter((beat) => beat.id !== id),
        selectedBeatId: state.selectedBeatId === id ? null : state.selectedBeatId,
      });
    },
    updateBeat: (id, text) => set((state) => ({ beats: state.beats.map((beat) => (beat.id === id ? { ...beat, text } : beat)) })),
    selectBeat: (selectedBeatId) => set({ selectedBeatId }),
    moveBeat: (from, to) => {
      const beats = moved(get().beats, from, to);
      if (beats) set({ beats });
    },
    setBeatWeights: (weights) => {
      const state = get();
      if (weights.length !== state.beats.length || !weights.every((weight) => Number.isFinite(weight) && weight > 0)) return;
      setWeights([...weights]);
    },
    setBeatBoundary: (index, time, step = beat_step(capabilities())) => {
      const state = get();
      setWeights(weights_after_boundary(state.beats, state.durationSeconds, index, time, step));
    },
    setBeatDuration: (index, length, step = beat_step(capabilities())) => {
      const state = get();
      setWeights(weights_after_length(state.beats, state.durationSeconds, index, length, step));
    },
  };
});

// The preset views' binding to the clip's choices (beat null) or to one beat's.
export function useVideoGenerationPresetBinding(beatId: string | null): PresetSelectionBinding {
  const selections = useVideoGenerationStore(
    useShallow((state) => {
      const owner = beatId === null ? state : state.beats.find((beat) => beat.id === beatId);
      return {
        presetEnabled: owner?.presetEnabled ?? EMPTY_PRESET_SELECTIONS.presetEnabled,
        presetAxisSelections: owner?.presetAxisSelections ?? EMPTY_PRESET_SELECTIONS.presetAxisSelections,
      };
    }),
  );
  return {
    ...selections,
    togglePreset: (id, on) => useVideoGenerationStore.getState().togglePreset(id, on, beatId),
    setPresetAxisOption: (presetId, axisId, optionId) =>
      useVideoGenerationStore.getState().setPresetAxisOption(presetId, axisId, optionId, beatId),
    togglePresetModifier: (presetId, axisId, optionId, on) =>
      useVideoGenerationStore.getState().togglePresetModifier(presetId, axisId, optionId, on, beatId),
  };
}
