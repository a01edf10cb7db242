import { TooltipProvider } from "@/components/ui/tooltip";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { type ComponentType, Suspense, lazy, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { DEFAULT_VISIBLE_TOOLS, HIDDEN_BY_DEFAULT_TOOLS, TOOL_DEFINITIONS, isToolOffered } from "@/state/tool-registry";
import { WithTranslations, testI18n } from "@/test/i18n";
import { useComparisonWorkspaceStore, useToolFilesStore } from "@/local-ai";
import { INITIAL_VIDEO_UPSCALE, initial_video_edit_data, useVideoEditStore, useVideoUpscaleStore } from "@/media";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { resetSession, runSessionReset } from "./reset-session";
import { ResetWorkspaceButton } from "./reset-workspace-button";
import { ActiveView, type ViewEntry, ViewTableContext } from "./views";

let instances = 0;
// A view that shows which instance it is, so a remount is visible.
function probe(name: string) {
  return function Probe({ task }: { task?: string }) {
    const [instance] = useState(() => ++instances);
    return (
      <p data-testid="view">
        {name}
        {task ? `:${task}` : ""}#{instance}
      </p>
    );
  };
}

let releaseUpscale!: () => void;
const upscaleModule = new Promise<{ UpscaleView: ComponentType }>((resolve) => {
  releaseUpscale = () => resolve({ UpscaleView: probe("upscale") });
});

const VIEWS: readonly ViewEntry[] = [
  { ids: ["gallery"], Component: probe("gallery"), key: "none" },
  {
    ids: ["upscale"],
    Component: lazy(async () => ({ default: (await upscaleModule).UpscaleView })),
    key: "epoch",
  },
  {
    ids: ["audio-speech", "audio-music"],
    Component: probe("audio"),
    key: "view-and-epoch",
    props: (view) => ({ task: view === "audio-speech" ? "speech" : "music" }),
  },
];

function renderViews() {
  return render(
    <TooltipProvider>
      <ViewTableContext.Provider value={VIEWS}>
        <Suspense fallback={<p data-testid="placeholder" />}>
          <ActiveView />
        </Suspense>
      </ViewTableContext.Provider>
    </TooltipProvider>,
  );
}

const nav = () => useNavigationStore.getState();
const go = (view: ViewId) => act(() => nav().setActiveView(view));
const shown = () => screen.getByTestId("view").textContent;

beforeEach(() => {
  useNavigationStore.setState(useNavigationStore.getInitialState());
  instances = 0;
});

describe("tool registry", () => {
  it("shows every tool by default except those hidden by default, and always offers the mandatory ones", () => {
    expect(HIDDEN_BY_DEFAULT_TOOLS).toEqual(["depth-map-generator"]);
    expect(Object.keys(DEFAULT_VISIBLE_TOOLS)).toEqual(TOOL_DEFINITIONS.map((t) => t.id));
    expect(Object.entries(DEFAULT_VISIBLE_TOOLS).filter(([, v]) => !v)).toEqual([["depth-map-generator", false]]);
    const allOff = Object.fromEntries(TOOL_DEFINITIONS.map((t) => [t.id, false]));
    expect(TOOL_DEFINITIONS.filter((t) => isToolOffered(t, allOff)).map((t) => t.id)).toEqual([
      "audio-speech",
      "generate",
      "video-generate",
    ]);
  });
});

describe("navigation", () => {
  it("opens the gallery at an entry with every filter, and the model gallery on 3D", () => {
    nav().openModelGallery();
    expect(nav()).toMatchObject({ activeView: "gallery", galleryFilter: "3d", galleryTargetPath: null });
    nav().openGalleryAt("/g/a.png");
    expect(nav()).toMatchObject({ activeView: "gallery", galleryFilter: "all", galleryTargetPath: "/g/a.png" });
    nav().clearGalleryTarget();
    expect(nav().galleryTargetPath).toBeNull();
  });

  it("loads a view on first use behind the placeholder and shows the generation layout for others", async () => {
    renderViews();
    expect(document.querySelector('[data-slot="image-generation-layout"]')).toBeTruthy();
    go("upscale");
    expect(screen.getByTestId("placeholder")).toBeTruthy();
    await act(async () => releaseUpscale());
    expect(shown()).toBe("upscale#1");
    go("no-such-view" as ViewId);
    expect(document.querySelector('[data-slot="image-generation-layout"]')).toBeTruthy();
  });

  it("mounts keyed views afresh on a reset and keeps the view shown", async () => {
    renderViews();
    go("upscale");
    await act(async () => releaseUpscale());
    const before = shown();
    act(() => runSessionReset([]));
    expect(nav().activeView).toBe("upscale");
    expect(shown()).not.toBe(before);

    go("gallery");
    const gallery = shown();
    act(() => runSessionReset([]));
    expect(shown()).toBe(gallery);
  });

  it("mounts a new audio view when switching between audio tasks", () => {
    renderViews();
    go("audio-speech");
    expect(shown()).toBe("audio:speech#1");
    go("audio-music");
    expect(shown()).toBe("audio:music#2");
  });

  it("runs the tool stores' steps in order, then clears the video dot and counts the reset", () => {
    const order: string[] = [];
    nav().setVideoResultUnseen(true);
    runSessionReset([
      () => order.push(`first ${nav().sessionResetEpoch}`),
      () => order.push(`second ${nav().videoResultUnseen}`),
    ]);
    expect(order).toEqual(["first 0", "second true"]);
    expect(nav()).toMatchObject({ sessionResetEpoch: 1, videoResultUnseen: false, activeView: "generate" });
  });
});

describe("the workspace reset of the local tools", () => {
  it("empties the comparison pair and the local tools' files, and keeps the view", () => {
    const file = new File(["x"], "x.png", { type: "image/png" });
    useComparisonWorkspaceStore.setState({ a: { name: "x.png", type: "image/png" }, b: null, swapped: true, mode: "after" });
    useToolFilesStore.getState().setSourceFile("upscale", file);
    useToolFilesStore.getState().setResultFile("background-remover", file);
    go("compare");
    resetSession();
    expect(useComparisonWorkspaceStore.getState()).toMatchObject({ a: null, b: null, swapped: false, mode: "compare" });
    expect(Object.values(useToolFilesStore.getState().files).every((f) => !f.sourceFile && !f.resultFile)).toBe(true);
    expect(nav().activeView).toBe("compare");
  });
});

describe("the workspace reset of the video upscale view", () => {
  it("puts back every initial value, the model and its settings included", () => {
    const source = { path: "/clips/a.mp4", name: "a.mp4", bytes: 10, width: 640, height: 360, seconds: 4 };
    useVideoUpscaleStore.getState().set({
      modelId: "another-upscaler",
      params: { scale: "4" },
      prompt: "a harbour",
      source,
      resultPath: "/gallery/r.mp4",
      resultSource: source.path,
      busy: true,
      error: "failed",
      stage: "downloading",
      startedAt: 1,
      download: { transferredBytes: 1, totalBytes: 2 },
    });
    resetSession();
    const { set: _set, reset: _reset, ...values } = useVideoUpscaleStore.getState();
    expect(values).toEqual(INITIAL_VIDEO_UPSCALE);
    expect(nav().sessionResetEpoch).toBe(1);
  });
});

describe("the workspace reset of the video edit view", () => {
  it("deletes the conformed upload once and empties the view", async () => {
    const discarded: unknown[] = [];
    installFakeTransport({
      discard_conformed_video: (args) => {
        discarded.push(args);
        return null;
      },
    });
    const edit = useVideoEditStore.getState();
    edit.setSource({ path: "/clips/a.mov", name: "a.mov", bytes: 10 });
    edit.useConformed("/tmp/korvane-1/conform-1-1.mp4", {
      source_width: 1920, source_height: 1080, source_seconds: 12, target_width: 1280, target_height: 720,
      target_seconds: 10, already_conforms: false, needs_scaling: true, needs_trimming: true, needs_transcoding: true,
    });
    edit.setPrompt("rain");
    const token = useVideoEditStore.getState().sourceToken;
    resetSession();
    await vi.waitFor(() => expect(discarded).toEqual([{ path: "/tmp/korvane-1/conform-1-1.mp4" }]));
    expect(useVideoEditStore.getState()).toMatchObject({ ...initial_video_edit_data(), sourceToken: expect.any(Number) });
    expect(useVideoEditStore.getState().sourceToken).toBeGreaterThan(token);
  });
});

describe("ResetWorkspaceButton", () => {
  const en = (key: string) => testI18n.t(key);

  it("resets only after the confirmation, and cancel leaves the workspace", () => {
    const reset = vi.fn();
    const unsubscribe = useNavigationStore.subscribe((s, prev) => {
      if (s.sessionResetEpoch !== prev.sessionResetEpoch) reset();
    });
    render(<ResetWorkspaceButton />, { wrapper: WithTranslations });
    fireEvent.click(screen.getByRole("button", { name: en("resetSession.button") }));
    expect(screen.getByRole("dialog", { name: en("resetSession.confirmTitle") })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: en("common.cancel") }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(reset).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: en("resetSession.button") }));
    fireEvent.click(screen.getByRole("button", { name: en("resetSession.confirmAction") }));
    expect(reset).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    unsubscribe();
  });
});
