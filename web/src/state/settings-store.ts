// Every preference of the user, kept in "settings.json" under "korvane-settings". Components
// subscribe to single fields; each setter replaces its field and nothing else, checks
// nothing, and writes the whole record.

import { createPersistedStore, dataFields } from "./persisted-store";
import { DEFAULT_SHORTCUTS, type ShortcutBindings } from "./shortcut-actions";
import { settingsFileStorage } from "./store-files";
import { DEFAULT_VISIBLE_TOOLS, HIDDEN_BY_DEFAULT_TOOLS, type VisibleTools } from "./tool-registry";

export type ThemeSetting = "system" | "light" | "dark";
export type TextDirection = "ltr" | "rtl";
export type ModelTier = "fast" | "quality";
export type UpscaleModel = "standard" | "standardAlt" | "cleanup" | "cleanupAlt";
export type GalleryThumbnailSize = "small" | "medium" | "large";
export type GallerySortOrder = "newest" | "oldest" | "name";
export type UiMode = "simple" | "advanced";

export interface SettingsData {
  blenderPath: string | null;
  galleryFolder: string | null;
  modelLibraryFolder: string | null;
  galleryThumbnailSize: GalleryThumbnailSize;
  gallerySortOrder: GallerySortOrder;
  recentResultsOpen: boolean;
  referencesOpen: boolean;
  modelDisplayOpen: boolean;
  regionCaptureHotkeyEnabled: boolean;
  showSidebarBalance: boolean;
  activeVertical: string | null;
  objectDetectDefaultTier: ModelTier;
  backgroundRemoverDefaultTier: ModelTier;
  depthEstimatorDefaultTier: ModelTier;
  upscaleModel: UpscaleModel | null;
  // Per local tool, the server model that runs it instead; missing or null: runs locally.
  toolCloudModels: Record<string, string | null>;
  upscaleUseRestore: boolean;
  upscaleUseSharpen: boolean;
  uiMode: UiMode;
  visibleTools: VisibleTools;
  shortcuts: ShortcutBindings;
  // null follows the GPU probe's recommendation.
  useGpu: boolean | null;
  language: string;
  promptDirection: TextDirection;
  theme: ThemeSetting;
}

export interface SettingsActions {
  setBlenderPath: (path: string | null) => void;
  setGalleryFolder: (folder: string | null) => void;
  setModelLibraryFolder: (folder: string | null) => void;
  setGalleryThumbnailSize: (size: GalleryThumbnailSize) => void;
  setGallerySortOrder: (order: GallerySortOrder) => void;
  setRecentResultsOpen: (open: boolean) => void;
  setReferencesOpen: (open: boolean) => void;
  setModelDisplayOpen: (open: boolean) => void;
  setRegionCaptureHotkeyEnabled: (enabled: boolean) => void;
  setShowSidebarBalance: (show: boolean) => void;
  setActiveVertical: (vertical: string | null) => void;
  setObjectDetectDefaultTier: (tier: ModelTier) => void;
  setBackgroundRemoverDefaultTier: (tier: ModelTier) => void;
  setDepthEstimatorDefaultTier: (tier: ModelTier) => void;
  setUpscaleModel: (model: UpscaleModel | null) => void;
  setUpscaleUseRestore: (use: boolean) => void;
  setUpscaleUseSharpen: (use: boolean) => void;
  setUiMode: (mode: UiMode) => void;
  setUseGpu: (useGpu: boolean | null) => void;
  setLanguage: (language: string) => void;
  setPromptDirection: (direction: TextDirection) => void;
  setTheme: (theme: ThemeSetting) => void;
  setToolCloudModel: (toolId: string, modelId: string | null) => void;
  setToolVisible: (toolId: string, visible: boolean) => void;
  setShortcut: (action: string, binding: string) => void;
  resetShortcuts: () => void;
}

export type SettingsState = SettingsData & SettingsActions;

export const SETTINGS_STORE_NAME = "korvane-settings";
export const SETTINGS_VERSION = 1;

export const DEFAULT_SETTINGS: Readonly<SettingsData> = Object.freeze({
  blenderPath: null,
  galleryFolder: null,
  modelLibraryFolder: null,
  galleryThumbnailSize: "medium",
  gallerySortOrder: "newest",
  recentResultsOpen: false,
  referencesOpen: true,
  modelDisplayOpen: false,
  regionCaptureHotkeyEnabled: true,
  showSidebarBalance: false,
  activeVertical: null,
  objectDetectDefaultTier: "fast",
  backgroundRemoverDefaultTier: "fast",
  depthEstimatorDefaultTier: "fast",
  upscaleModel: "standard",
  toolCloudModels: {},
  upscaleUseRestore: false,
  upscaleUseSharpen: false,
  uiMode: "simple",
  visibleTools: { ...DEFAULT_VISIBLE_TOOLS },
  shortcuts: { ...DEFAULT_SHORTCUTS },
  useGpu: null,
  language: "fa",
  promptDirection: "rtl",
  theme: "system",
});

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Records from before version 1 were written while the tools that are now hidden by default
// were shown by default: their entries are dropped so those tools take their new default.
export function migrateSettings(persistedState: unknown, version: number): unknown {
  if (version >= SETTINGS_VERSION || !isRecord(persistedState)) return persistedState;
  if (!isRecord(persistedState.visibleTools)) return persistedState;
  const visibleTools = { ...persistedState.visibleTools };
  for (const id of HIDDEN_BY_DEFAULT_TOOLS) delete visibleTools[id];
  return { ...persistedState, visibleTools };
}

// Stored fields over the current ones; the two maps one level deeper, so a tool or action
// added by a later release gets its default and entries for unknown ids are kept.
export function mergeSettings(persistedState: unknown, currentState: SettingsState): SettingsState {
  const stored = isRecord(persistedState) ? persistedState : {};
  return {
    ...currentState,
    ...(stored as Partial<SettingsState>),
    visibleTools: { ...DEFAULT_VISIBLE_TOOLS, ...(isRecord(stored.visibleTools) ? stored.visibleTools : {}) },
    shortcuts: { ...DEFAULT_SHORTCUTS, ...(isRecord(stored.shortcuts) ? stored.shortcuts : {}) },
  } as SettingsState;
}

export const useSettingsStore = createPersistedStore<SettingsState, Partial<SettingsState>>(
  (set) => {
    const field =
      <K extends keyof SettingsData>(key: K) =>
      (value: SettingsData[K]) =>
        set({ [key]: value } as Pick<SettingsData, K>);
    return {
      ...DEFAULT_SETTINGS,
      setBlenderPath: field("blenderPath"),
      setGalleryFolder: field("galleryFolder"),
      setModelLibraryFolder: field("modelLibraryFolder"),
      setGalleryThumbnailSize: field("galleryThumbnailSize"),
      setGallerySortOrder: field("gallerySortOrder"),
      setRecentResultsOpen: field("recentResultsOpen"),
      setReferencesOpen: field("referencesOpen"),
      setModelDisplayOpen: field("modelDisplayOpen"),
      setRegionCaptureHotkeyEnabled: field("regionCaptureHotkeyEnabled"),
      setShowSidebarBalance: field("showSidebarBalance"),
      setActiveVertical: field("activeVertical"),
      setObjectDetectDefaultTier: field("objectDetectDefaultTier"),
      setBackgroundRemoverDefaultTier: field("backgroundRemoverDefaultTier"),
      setDepthEstimatorDefaultTier: field("depthEstimatorDefaultTier"),
      setUpscaleModel: field("upscaleModel"),
      setUpscaleUseRestore: field("upscaleUseRestore"),
      setUpscaleUseSharpen: field("upscaleUseSharpen"),
      setUiMode: field("uiMode"),
      setUseGpu: field("useGpu"),
      setLanguage: field("language"),
      setPromptDirection: field("promptDirection"),
      setTheme: field("theme"),
      setToolCloudModel: (toolId, modelId) =>
        set((s) => ({ toolCloudModels: { ...s.toolCloudModels, [toolId]: modelId } })),
      setToolVisible: (toolId, visible) => set((s) => ({ visibleTools: { ...s.visibleTools, [toolId]: visible } })),
      setShortcut: (action, binding) => set((s) => ({ shortcuts: { ...s.shortcuts, [action]: binding } })),
      resetShortcuts: () => set({ shortcuts: { ...DEFAULT_SHORTCUTS } }),
    };
  },
  {
    name: SETTINGS_STORE_NAME,
    storage: settingsFileStorage,
    version: SETTINGS_VERSION,
    partialize: dataFields,
    migrate: (state, version) => migrateSettings(state, version) as Partial<SettingsState>,
    merge: mergeSettings,
  },
);
