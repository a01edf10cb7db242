// The views of the main window and the view shown for `activeView`. Every view but the image
// generation layout is a module loaded on first use; the layout's Suspense boundary shows the
// placeholder meanwhile. Each view's feature adds its row to VIEW_TABLE; a view id without a
// row shows the image generation layout.

import { type ComponentType, type LazyExoticComponent, createContext, lazy, useContext } from "react";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { ShellSlotsContext } from "./shell-slots";

// How a view is keyed: not at all (it keeps its instance across resets), by the reset epoch
// (a reset mounts it afresh), or by the view id and the epoch (switching between the views
// of one row mounts it afresh too).
export type ViewKey = "none" | "epoch" | "view-and-epoch";

// A view takes no props, except those its row's `props` gives for the view id.
type ViewComponent = ComponentType<Record<string, unknown>>;

export interface ViewEntry {
  ids: readonly ViewId[];
  Component: ViewComponent | LazyExoticComponent<ViewComponent>;
  key: ViewKey;
  props?: (view: ViewId) => Record<string, unknown>;
}

// The named export `name` of a module, loaded on first render.
export function lazyView<M extends Record<string, unknown>>(load: () => Promise<M>, name: keyof M & string) {
  return lazy(async () => ({ default: (await load())[name] as ViewComponent }));
}

const SettingsViewModule = lazyView(() => import("@/settings/settings-view"), "SettingsView");

// The settings page with the about card's update check from the shell slots.
function SettingsViewWithSlots() {
  const { aboutUpdateCheck } = useContext(ShellSlotsContext);
  return <SettingsViewModule aboutUpdateCheck={aboutUpdateCheck} />;
}

export const VIEW_TABLE: readonly ViewEntry[] = [
  { ids: ["account"], Component: lazyView(() => import("@/account/account-view"), "AccountView"), key: "none" },
  { ids: ["compare"], Component: lazyView(() => import("@/local-ai/comparison-view"), "ComparisonView"), key: "none" },
  { ids: ["upscale"], Component: lazyView(() => import("@/local-ai/upscale-view"), "UpscaleView"), key: "epoch" },
  {
    ids: ["background-remover"],
    Component: lazyView(() => import("@/local-ai/background-remover-view"), "BackgroundRemoverView"),
    key: "epoch",
  },
  {
    ids: ["depth-map-generator"],
    Component: lazyView(() => import("@/local-ai/depth-map-generator-view"), "DepthMapGeneratorView"),
    key: "epoch",
  },
  {
    ids: ["object-mask-generator"],
    Component: lazyView(() => import("@/local-ai/object-mask-generator-view"), "ObjectMaskGeneratorView"),
    key: "epoch",
  },
  {
    ids: ["image-workbench"],
    Component: lazyView(() => import("@/image-workbench/image-workbench-view"), "ImageWorkbenchView"),
    key: "epoch",
  },
  {
    ids: ["3d"],
    Component: lazyView(() => import("@/models-3d/model-viewer-view"), "ModelViewerView"),
    key: "epoch",
  },
  {
    ids: ["video-generate"],
    Component: lazyView(() => import("@/video-generation/video-generate-view"), "VideoGenerateView"),
    key: "epoch",
  },
  {
    ids: ["video-edit"],
    Component: lazyView(() => import("@/video-edit/video-edit-view"), "VideoEditView"),
    key: "epoch",
  },
  {
    ids: ["video-upscale"],
    Component: lazyView(() => import("@/media/video-upscale-view"), "VideoUpscaleView"),
    key: "epoch",
  },
  {
    ids: ["audio-speech", "audio-transcription", "audio-music"],
    Component: lazyView(() => import("@/audio/audio-view"), "AudioView"),
    key: "view-and-epoch",
    props: (view) => ({ task: view.slice("audio-".length) }),
  },
  { ids: ["gallery"], Component: lazyView(() => import("@/gallery/gallery-view"), "GalleryView"), key: "none" },
  { ids: ["settings"], Component: SettingsViewWithSlots, key: "none" },
];

export const ViewTableContext = createContext<readonly ViewEntry[]>(VIEW_TABLE);

// Whether the program has a view for the id. The image generation layout is always there.
export function useHasView(): (view: ViewId) => boolean {
  const views = useContext(ViewTableContext);
  return (view) => view === "generate" || views.some((entry) => entry.ids.includes(view));
}

export function viewKey(entry: ViewEntry, view: ViewId, epoch: number): string | undefined {
  if (entry.key === "epoch") return String(epoch);
  if (entry.key === "view-and-epoch") return `${view}:${epoch}`;
  return undefined;
}

// The viewer beside the generation controls, which keep a fixed width.
export function ImageGenerationLayout() {
  const { imageViewer: Viewer, generationControls: Controls } = useContext(ShellSlotsContext);
  return (
    <div data-slot="image-generation-layout" className="flex h-full min-h-0 flex-1 overflow-hidden">
      <main className="flex min-w-0 flex-1 flex-col p-4">{Viewer && <Viewer />}</main>
      <aside className="w-80 shrink-0">{Controls && <Controls />}</aside>
    </div>
  );
}

export function ActiveView() {
  const views = useContext(ViewTableContext);
  const activeView = useNavigationStore((s) => s.activeView);
  const epoch = useNavigationStore((s) => s.sessionResetEpoch);
  const entry = views.find((row) => row.ids.includes(activeView));
  if (!entry) return <ImageGenerationLayout />;
  const { Component } = entry;
  return <Component key={viewKey(entry, activeView, epoch)} {...entry.props?.(activeView)} />;
}
