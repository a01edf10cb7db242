// What the video edit view is working on, in memory for the program's lifetime: the chosen
// file and what measuring it found, the conform state, the instruction and its options, the
// running job's progress and the chain of results. `sourceToken` moves on with every change
// of what is being worked on; asynchronous work that finds it moved drops its result.
//
// The store owns one conformed copy at a time (`conformedPath`): every operation that lets go
// of it, or puts another in its place, deletes the file first.

import type { DownloadProgress, Stage } from "@/generation";
import { encode_webp_fitted } from "@/image-generation";
import type { ConformPlan } from "@/platform/commands";
import { usePricingCatalogStore } from "@/pricing";
import {
  type ActivePresetSelection,
  type PresetSelectionBinding,
  type PresetSelections,
  active_preset_selections,
  set_preset_axis_option,
  toggle_preset,
  toggle_preset_modifier,
} from "@/presets";
import { create } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { discard_conformed } from "./conform-bridge";

export const DEFAULT_EDIT_MODEL_ID = "gemini-omni-1.1-flash";
export const REFERENCE_LONG_EDGE = 1_024;
export const VIDEO_EDIT_REFERENCE_SLOTS = ["subject", "character", "style"] as const;
export type VideoEditReferenceSlot = (typeof VIDEO_EDIT_REFERENCE_SLOTS)[number];

export type ConformState =
  | { kind: "none" }
  | { kind: "planning" }
  | { kind: "offered"; plan: ConformPlan }
  | { kind: "running"; fraction: number; plan: ConformPlan }
  | { kind: "done"; plan: ConformPlan }
  | { kind: "failed"; reason: string };

export type VideoEditProblem =
  | { kind: "tooShort"; seconds: number; minimum: number }
  | { kind: "tooLarge"; bytes: number; limit: number }
  | { kind: "unreadable" };

export interface VideoProbe {
  durationSeconds: number;
  width: number;
  height: number;
}

export interface VideoEditTurn {
  id: string;
  prompt: string;
  path: string;
  bytes: number;
  depth: number;
  resultUrl: string;
  interactionId: string;
}

// A result as the run hands it in: the store gives the id, and the depth when none is given.
export type NewVideoEditTurn = Omit<VideoEditTurn, "id" | "depth"> & { depth?: number };

export interface VideoEditReference {
  id: string;
  file: File;
  previewUrl: string;
}

export interface VideoEditSource {
  path: string;
  name: string;
  bytes: number;
}

export interface VideoEditData extends PresetSelections {
  extensionMode: boolean;
  sourcePath: string | null;
  sourceName: string | null;
  sourceBytes: number;
  sourceToken: number;
  uploadPath: string | null;
  conformedPath: string | null;
  probe: VideoProbe | null;
  problems: VideoEditProblem[];
  conform: ConformState;
  modelId: string;
  modelParams: Record<string, string>;
  prompt: string;
  avoid: string[];
  status: "idle" | "generating";
  errorMessage: string | null;
  generationStage: Stage | null;
  generationStartedAt: number | null;
  resultDownloadProgress: DownloadProgress | null;
  turns: VideoEditTurn[];
  selectedTurnId: string | null;
  references: Record<VideoEditReferenceSlot, VideoEditReference[]>;
}

export interface VideoEditActions {
  setExtensionMode: (on: boolean) => void;
  setSource: (source: VideoEditSource) => void;
  clearSource: () => void;
  applyPlan: (plan: ConformPlan, maxBytes: number | null, minSeconds: number | null) => void;
  failPlan: (reason: string) => void;
  setConform: (state: ConformState) => void;
  useConformed: (path: string, plan: ConformPlan) => void;
  forgetConformed: () => void;
  // Deletes the owned conformed copy (not awaited) and lets go of it.
  discardConformed: () => void;
  // A conformed copy that turned out larger than the limit: it stays owned but is not uploaded.
  refuseConformed: (problem: VideoEditProblem) => void;
  addReferences: (slot: VideoEditReferenceSlot, files: readonly File[]) => Promise<void>;
  removeReference: (slot: VideoEditReferenceSlot, id: string) => void;
  setModelId: (id: string) => void;
  setModelParams: (params: Record<string, string>) => void;
  setPrompt: (prompt: string) => void;
  addAvoid: (text: string) => void;
  removeAvoid: (text: string) => void;
  togglePreset: (id: string, on?: boolean) => void;
  setPresetAxisOption: (presetId: string, axisId: string, optionId: string) => void;
  togglePresetModifier: (presetId: string, axisId: string, optionId: string, on: boolean) => void;
  activePresetSelections: () => ActivePresetSelection[];
  startGenerating: () => void;
  setGenerationStage: (stage: Stage | null) => void;
  setResultDownloadProgress: (progress: DownloadProgress | null) => void;
  selectTurn: (id: string | null) => void;
  addTurn: (turn: NewVideoEditTurn, token?: number) => void;
  failGenerating: (message: string) => void;
  reset: () => void;
  previousInteractionId: () => string;
  blockingProblems: () => VideoEditProblem[];
}

export type VideoEditState = VideoEditData & VideoEditActions;

// The largest upload, whatever the model says; the shortest clip when the model names none;
// the deepest turn whose conversation is continued.
export const UPLOAD_LIMIT_BYTES = 209_715_200;
export const DEFAULT_MIN_SECONDS = 3;
export const MAX_CONTINUED_DEPTH = 3;

// The byte limit of an upload: the model's, when it names one, but never above 200 MiB.
export const upload_limit = (maxBytes: number | null): number =>
  maxBytes !== null && maxBytes > 0 ? Math.min(maxBytes, UPLOAD_LIMIT_BYTES) : UPLOAD_LIMIT_BYTES;

const emptyReferences = (): Record<VideoEditReferenceSlot, VideoEditReference[]> => ({
  subject: [],
  character: [],
  style: [],
});

export function initial_video_edit_data(): VideoEditData {
  return {
    extensionMode: false,
    sourcePath: null,
    sourceName: null,
    sourceBytes: 0,
    sourceToken: 0,
    uploadPath: null,
    conformedPath: null,
    probe: null,
    problems: [],
    conform: { kind: "none" },
    modelId: DEFAULT_EDIT_MODEL_ID,
    modelParams: {},
    prompt: "",
    avoid: [],
    presetEnabled: {},
    presetAxisSelections: {},
    status: "idle",
    errorMessage: null,
    generationStage: null,
    generationStartedAt: null,
    resultDownloadProgress: null,
    turns: [],
    selectedTurnId: null,
    references: emptyReferences(),
  };
}

export const selected_turn = (state: Pick<VideoEditData, "turns" | "selectedTurnId">): VideoEditTurn | null =>
  state.selectedTurnId === null ? null : (state.turns.find((turn) => turn.id === state.selectedTurnId) ?? null);

// The file the next plan, conform and edit work on: the selected result, else the source.
export const current_file = (state: Pick<VideoEditData, "turns" | "selectedTurnId" | "sourcePath">): string | null =>
  selected_turn(state)?.path || state.sourcePath;

const planAgain = (state: VideoEditData) => ({
  uploadPath: null,
  conform: { kind: "planning" } as ConformState,
  sourceToken: state.sourceToken + 1,
});

const notGenerating = {
  status: "idle" as const,
  errorMessage: null,
  generationStage: null,
  generationStartedAt: null,
  resultDownloadProgress: null,
};

const revokeTurns = (turns: readonly VideoEditTurn[]) => {
  for (const turn of turns) if (turn.resultUrl) URL.revokeObjectURL(turn.resultUrl);
};

const revokeReferences = (references: VideoEditData["references"]) => {
  for (const list of Object.values(references)) for (const image of list) URL.revokeObjectURL(image.previewUrl);
};

const releaseConformed = (path: string | null, keep?: string) => {
  if (path !== null && path !== keep) void discard_conformed(path);
};

export const useVideoEditStore = create<VideoEditState>()((set, get) => ({
  ...initial_video_edit_data(),

  setExtensionMode: (extensionMode) =>
    set((state) => ({ extensionMode, probe: null, problems: [], ...planAgain(state) })),

  setSource: ({ path, name, bytes }) => {
    const state = get();
    revokeTurns(state.turns);
    releaseConformed(state.conformedPath);
    set({
      sourcePath: path,
      sourceName: name,
      sourceBytes: bytes,
      conformedPath: null,
      probe: null,
      problems: [],
      turns: [],
      selectedTurnId: null,
      errorMessage: null,
      ...planAgain(state),
    });
  },

  clearSource: () => {
    const state = get();
    revokeTurns(state.turns);
    releaseConformed(state.conformedPath);
    set({
      sourcePath: null,
      sourceName: null,
      sourceBytes: 0,
      uploadPath: null,
      conformedPath: null,
      probe: null,
      problems: [],
      conform: { kind: "none" },
      turns: [],
      selectedTurnId: null,
      sourceToken: state.sourceToken + 1,
    });
  },

  applyPlan: (plan, maxBytes, minSeconds) => {
    const state = get();
    const problems: VideoEditProblem[] = [];
    const minimum = minSeconds !== null && minSeconds > 0 ? minSeconds : DEFAULT_MIN_SECONDS;
    if (plan.source_seconds < minimum) problems.push({ kind: "tooShort", seconds: plan.source_seconds, minimum });
    const limit = upload_limit(maxBytes);
    const turn = selected_turn(state);
    const size = turn ? turn.bytes : state.sourceBytes;
    // A file that will be conformed is measured once it exists.
    if (plan.already_conforms && size > limit) problems.push({ kind: "tooLarge", bytes: size, limit });
    const fits = plan.already_conforms && problems.length === 0;
    set({
      probe: { durationSeconds: plan.source_seconds, width: plan.source_width, height: plan.source_height },
      problems,
      uploadPath: fits ? current_file(state) : null,
      conform: problems.length > 0 || plan.already_conforms ? { kind: "none" } : { kind: "offered", plan },
    });
  },

  failPlan: (reason) => set({ probe: null, problems: [{ kind: "unreadable" }], uploadPath: null, conform: { kind: "failed", reason } }),

  setConform: (conform) => set({ conform }),

  useConformed: (path, plan) => {
    const state = get();
    releaseConformed(state.conformedPath, path);
    const selected = state.selectedTurnId;
    set({
      uploadPath: path,
      conformedPath: path,
      conform: { kind: "done", plan },
      sourceToken: state.sourceToken + 1,
      // The provider's conversation holds the unconformed file; the copy starts a new one.
      turns: state.turns.map((turn) => (turn.id === selected ? { ...turn, interactionId: "" } : turn)),
    });
  },

  forgetConformed: () => set({ conformedPath: null }),

  discardConformed: () => {
    releaseConformed(get().conformedPath);
    set({ conformedPath: null });
  },

  refuseConformed: (problem) => set((state) => ({ problems: [...state.problems, problem], uploadPath: null })),

  addReferences: async (slot, files) => {
    if (files.length === 0) return;
    const added: VideoEditReference[] = [];
    try {
      for (const file of files) {
        const encoded = await encode_webp_fitted(file, REFERENCE_LONG_EDGE);
        added.push({ id: crypto.randomUUID(), file: encoded, previewUrl: URL.createObjectURL(encoded) });
      }
    } catch (error) {
      console.error("Failed to resize video reference image", error);
      for (const image of added) URL.revokeObjectURL(image.previewUrl);
      return;
    }
    set((state) => ({ references: { ...state.references, [slot]: [...state.references[slot], ...added] } }));
  },

  removeReference: (slot, id) => {
    const state = get();
    const image = state.references[slot].find((entry) => entry.id === id);
    if (!image) return;
    URL.revokeObjectURL(image.previewUrl);
    set({ references: { ...state.references, [slot]: state.references[slot].filter((entry) => entry.id !== id) } });
  },

  setModelId: (modelId) => {
    const state = get();
    if (modelId === state.modelId) return;
    set({
      modelId,
      turns: state.turns.map((turn) => ({ ...turn, interactionId: "" })),
      ...planAgain(state),
    });
  },

  setModelParams: (modelParams) => set({ modelParams }),
  setPrompt: (prompt) => set({ prompt }),

  addAvoid: (text) => {
    const trimmed = text.trim();
    if (trimmed === "" || get().avoid.includes(trimmed)) return;
    set((state) => ({ avoid: [...state.avoid, trimmed] }));
  },
  removeAvoid: (text) => set((state) => ({ avoid: state.avoid.filter((entry) => entry !== text) })),

  togglePreset: (id, on) =>
    set((state) => toggle_preset(state, id, on, usePricingCatalogStore.getState().presetCatalog)),
  setPresetAxisOption: (presetId, axisId, optionId) =>
    set((state) => set_preset_axis_option(state, presetId, axisId, optionId)),
  togglePresetModifier: (presetId, axisId, optionId, on) =>
    set((state) => toggle_preset_modifier(state, presetId, axisId, optionId, on)),
  activePresetSelections: () => active_preset_selections(get()),

  startGenerating: () =>
    set({
      status: "generating",
      errorMessage: null,
      generationStage: "uploading",
      generationStartedAt: Date.now(),
      resultDownloadProgress: null,
    }),
  setGenerationStage: (generationStage) => set({ generationStage }),
  setResultDownloadProgress: (resultDownloadProgress) => set({ resultDownloadProgress }),

  selectTurn: (id) => {
    const state = get();
    if (id !== null && !state.turns.some((turn) => turn.id === id && turn.path !== "")) return;
    set({ selectedTurnId: id, errorMessage: null, ...planAgain(state) });
  },

  addTurn: (turn, token) => {
    const state = get();
    if (token !== undefined && token !== state.sourceToken) {
      if (turn.resultUrl) URL.revokeObjectURL(turn.resultUrl);
      set(notGenerating);
      return;
    }
    const added: VideoEditTurn = {
      ...turn,
      id: crypto.randomUUID(),
      depth: turn.depth ?? (selected_turn(state)?.depth ?? 0) + 1,
    };
    set({
      turns: [...state.turns, added],
      selectedTurnId: added.id,
      ...(added.path !== "" ? planAgain(state) : {}),
      ...notGenerating,
      // An instruction typed while the job ran stays.
      ...(state.prompt.trim() === turn.prompt.trim() ? { prompt: "" } : {}),
    });
  },

  failGenerating: (message) => set({ ...notGenerating, errorMessage: message }),

  reset: () => {
    const state = get();
    revokeTurns(state.turns);
    revokeReferences(state.references);
    releaseConformed(state.conformedPath);
    set({ ...initial_video_edit_data(), sourceToken: state.sourceToken + 1 });
  },

  previousInteractionId: () => {
    const turn = selected_turn(get());
    return turn !== null && turn.depth <= MAX_CONTINUED_DEPTH ? turn.interactionId : "";
  },

  blockingProblems: () => get().problems,
}));

// The preset picker's binding to this store's choices.
export function useVideoEditPresetBinding(): PresetSelectionBinding {
  const selections = useVideoEditStore(
    useShallow((state) => ({ presetEnabled: state.presetEnabled, presetAxisSelections: state.presetAxisSelections })),
  );
  const store = useVideoEditStore.getState();
  return {
    ...selections,
    togglePreset: store.togglePreset,
    setPresetAxisOption: store.setPresetAxisOption,
    togglePresetModifier: store.togglePresetModifier,
  };
}
