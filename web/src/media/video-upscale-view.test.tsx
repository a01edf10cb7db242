// The video upscale view over the real stores, with the choose and run steps replaced by
// recorders (their own suite covers them): what the side panel and its foot show for a source
// and a model, when the run button is on, the price question, the model fallback and what
// the main area shows.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import { TooltipProvider } from "@/components/ui/tooltip";
import { applyLanguage } from "@/i18n";
import { type ModelParameter, type PricingModel, type VideoInputLimits, usePricingCatalogStore } from "@/pricing";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import type { UpscaleRequest } from "./video-upscale-flow";
import type { UpscaleSource } from "./video-upscale";
import { useVideoUpscaleStore } from "./video-upscale-store";
import { asShown, shown } from "@/test/shown";

const flow = vi.hoisted(() => ({ runs: [] as UpscaleRequest[], chosen: true, chooses: 0 }));
vi.mock("./video-upscale-flow", async (original) => ({
  ...(await original<typeof import("./video-upscale-flow")>()),
  run_video_upscale: async (request: UpscaleRequest) => {
    flow.runs.push(request);
  },
  choose_upscale_source: async () => {
    flow.chooses++;
    return flow.chosen;
  },
}));

const { VideoUpscaleView, upscale_model_facts } = await import("./video-upscale-view");

const scale: ModelParameter = { id: "scale", default: "2", options: [{ value: "2", creditMultiplier: 1 }, { value: "4", creditMultiplier: 1.5 }] };
const creativity: ModelParameter = { id: "creativity", default: "0", options: [{ value: "0" }, { value: "1", creditMultiplier: 1.2 }] };

function upscaler(
  id: string,
  { videoInput = { maxSeconds: 10, maxBytes: 104_857_600, scaleParam: "scale" }, baseCredits = 0.5, maxPromptChars }: {
    videoInput?: VideoInputLimits;
    baseCredits?: number;
    maxPromptChars?: number;
  } = {},
): PricingModel {
  return {
    id,
    displayName: `Model ${id}`,
    featured: false,
    isNew: false,
    modality: "video",
    capabilities: {
      aspectRatios: [],
      supportsThinkingLevel: false,
      supportsSearchGrounding: false,
      supportsMultiTurn: false,
      tool: "video-upscale",
      videoInput,
      parameters: [scale, creativity],
      ...(maxPromptChars ? { maxPromptChars } : {}),
    },
    operations: { upscale: { baseCredits, sourceSecondsPricing: true } },
  };
}

// 640 × 360, 4 s, 1,234,567 bytes: 0.5 credits a second for 4 s is 2 credits.
const CLIP: UpscaleSource = { path: "/clips/clip.mp4", name: "clip.mp4", bytes: 1_234_567, width: 640, height: 360, seconds: 4 };

function setUp({ models = [upscaler("flux-video-upscale")], balance = 50 as number | null, connected = true, gallery = "/gallery" as string | null } = {}) {
  usePricingCatalogStore.setState({ models });
  useAccountStore.setState({
    status: connected ? "connected" : "disconnected",
    credits: balance === null ? null : { remaining: balance, total: 100, expiresAt: null },
  });
  useSettingsStore.setState({ galleryFolder: gallery });
}

async function renderView() {
  render(
    <TooltipProvider>
      <VideoUpscaleView />
    </TooltipProvider>,
  );
  await screen.findByRole("heading", { name: "Upscale video" });
}

const runButton = () => screen.getByRole("button", { name: /^(Upscale|Upscaling video…)$/ }) as HTMLButtonElement;
const footer = () => shown(document.querySelector("[data-slot=upscale-footer]")?.textContent);
const setStore = (values: Parameters<ReturnType<typeof useVideoUpscaleStore.getState>["set"]>[0]) =>
  act(() => useVideoUpscaleStore.getState().set(values));

beforeAll(async () => {
  useSettingsStore.setState({ language: "en" });
  await applyLanguage("en");
});

beforeEach(() => {
  installFakeTransport({ asset_url: (args) => `http://127.0.0.1:9/asset${(args as { path: string }).path}` });
  flow.runs = [];
  flow.chosen = true;
  flow.chooses = 0;
  useVideoUpscaleStore.getState().reset();
  setUp();
});

afterEach(cleanup);

const placeholder = () => document.querySelector('[data-slot="view-placeholder"]');

it("pulses in the view area until the video texts are in", async () => {
  setUp();
  render(
    <TooltipProvider>
      <VideoUpscaleView />
    </TooltipProvider>,
  );
  expect(placeholder()).not.toBeNull();
  await screen.findByRole("heading", { name: "Upscale video" });
  expect(placeholder()).toBeNull();
});

describe("the side panel", () => {
  it("describes the source and quotes it", async () => {
    useVideoUpscaleStore.getState().set({ source: CLIP });
    await renderView();
    const card = document.querySelector("[data-slot=upscale-source]") as HTMLElement;
    expect([...card.querySelectorAll("[data-fact]")].map((e) => e.textContent)).toEqual(["640 × 360", "4.00 s", "1.2 MB"]);
    expect(card.textContent).toContain("clip.mp4");
    expect(footer()).toContain("2 credits");
    expect(footer()).toContain("Duration is rounded up to whole seconds for the quote.");
    expect(screen.getByText("MP4 · Up to 10 seconds · 104.8 MB. The original uploads without resizing or trimming.", asShown)).toBeTruthy();
    expect(runButton().disabled).toBe(false);
  });

  it.each([
    ["seconds and megabytes", { maxSeconds: 10, maxBytes: 50_000_000 }, ["10s", "50 MB"]],
    ["the upload cap without a byte limit", { maxSeconds: 8 }, ["8s", "200 MB"]],
    ["megabytes rounded down", { maxSeconds: 10, maxBytes: 104_857_600 }, ["10s", "104.8 MB"]],
    ["no length without a length limit", { maxBytes: 50_000_000 }, ["50 MB"]],
  ])("gives a model's facts: %s", (_case, videoInput, facts) => {
    expect(upscale_model_facts(upscaler("m", { videoInput }))).toEqual(facts);
  });

  it("leaves the limits line out for a model without a length limit", async () => {
    setUp({ models: [upscaler("flux-video-upscale", { videoInput: { maxBytes: 50_000_000, scaleParam: "scale" } })] });
    useVideoUpscaleStore.getState().set({ source: { ...CLIP, seconds: 600 } });
    await renderView();
    expect(document.querySelector("[data-slot=upscale-limits]")).toBeNull();
    // A long clip is not refused by a limit the model does not have.
    expect(footer()).toContain("300 credits");
  });

  it.each([
    ["not connected", { connected: false }, "Connect your account to use a cloud model."],
    ["short of credits", { balance: 1.999 }, "You don't have enough credits for this generation. Add more credits and try again."],
    ["an unknown balance", { balance: null }, null],
    ["without a gallery folder", { gallery: null }, "Choose a Gallery folder in Settings before upscaling."],
  ])("turns the run off when %s", async (_case, facts, text) => {
    setUp(facts);
    useVideoUpscaleStore.getState().set({ source: CLIP });
    await renderView();
    expect(runButton().disabled).toBe(true);
    if (text) expect(footer()).toContain(text);
  });

  it.each([
    ["too long", { seconds: 10.5 }, {}, "This video exceeds the model’s duration limit. Trim it first."],
    ["not measured", { bytes: 0 }, {}, "Could not measure this video. Try a standard MP4 export."],
    ["not an MP4", { name: "clip.mov" }, {}, "Choose an MP4 video. Export other formats to MP4 first."],
    ["set to an option the model lacks", {}, { scale: "8" }, null],
  ])("gives no price for a source %s", async (_case, source, params, text) => {
    useVideoUpscaleStore.getState().set({ source: { ...CLIP, ...source }, params });
    await renderView();
    expect(document.querySelector("[data-slot=upscale-price]")).toBeNull();
    expect(runButton().disabled).toBe(true);
    expect(document.querySelector("[data-slot=upscale-error]")?.textContent ?? null).toBe(text);
  });

  it("shows the prompt box in creative mode only, and turns the run off past the model's limit", async () => {
    setUp({ models: [upscaler("flux-video-upscale", { maxPromptChars: 10 })] });
    useVideoUpscaleStore.getState().set({ source: CLIP });
    await renderView();
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.getByText(/^Precise mode prioritizes/)).toBeTruthy();

    setStore({ params: { creativity: "1" } });
    const box = screen.getByRole("textbox", { name: "Describe the clip (optional)" }) as HTMLTextAreaElement;
    expect(box.maxLength).toBe(10);
    expect(screen.getByText(/^Creative mode invents detail/)).toBeTruthy();
    setStore({ prompt: "a".repeat(10) });
    expect(runButton().disabled).toBe(false);
    setStore({ prompt: "a".repeat(11) });
    expect(runButton().disabled).toBe(true);
  });

  it("falls back to the first upscale model with fresh settings, but not during a run", async () => {
    setUp({ models: [upscaler("second"), upscaler("third")] });
    useVideoUpscaleStore.getState().set({ modelId: "gone", params: { scale: "4" }, prompt: "typed", busy: true });
    await renderView();
    expect(useVideoUpscaleStore.getState().modelId).toBe("gone");

    setStore({ busy: false });
    expect(useVideoUpscaleStore.getState()).toMatchObject({ modelId: "second", params: {}, prompt: "" });
  });

  it("says that models come with a connection when there are none", async () => {
    setUp({ models: [] });
    await renderView();
    expect(screen.getByText("Connect to load models")).toBeTruthy();
  });
});

describe("running", () => {
  it("runs at once at or below 150 credits, with the typed prompt and the chosen settings", async () => {
    // 37.5 credits a second for 4 s.
    setUp({ models: [upscaler("flux-video-upscale", { baseCredits: 37.5 })], balance: 500 });
    useVideoUpscaleStore.getState().set({ source: CLIP, params: { creativity: "1" }, prompt: " a harbour " });
    await renderView();
    expect(footer()).toContain("180 credits");
    setStore({ params: { creativity: "0" } });
    expect(footer()).toContain("150 credits");
    fireEvent.click(runButton());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(flow.runs).toEqual([
      { modelId: "flux-video-upscale", params: { creativity: "0" }, prompt: " a harbour ", source: CLIP, galleryFolder: "/gallery" },
    ]);
  });

  it("asks above 150 credits, and a change of the quote closes the question", async () => {
    setUp({ models: [upscaler("flux-video-upscale", { baseCredits: 40 })], balance: 1000 });
    useVideoUpscaleStore.getState().set({ source: CLIP });
    await renderView();
    fireEvent.click(runButton());
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Start upscaling at the displayed credit cost?");
    expect(flow.runs).toEqual([]);

    setStore({ params: { scale: "4" } });
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(runButton());
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(flow.runs).toEqual([]);

    fireEvent.click(runButton());
    const again = await screen.findByRole("dialog");
    fireEvent.click([...again.querySelectorAll("button")].find((b) => b.textContent === "Upscale") as HTMLButtonElement);
    expect(flow.runs).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the working state while busy", async () => {
    useVideoUpscaleStore.getState().set({ source: CLIP, busy: true, stage: "uploading", startedAt: Date.now() });
    await renderView();
    expect(runButton().textContent).toBe("Upscaling video…");
    expect(runButton().disabled).toBe(true);
    expect(screen.getByRole("status").textContent).toContain("Upscaling video…");
  });
});

describe("the main area", () => {
  it("offers the chooser while empty", async () => {
    await renderView();
    expect(screen.getByText("Choose a video to increase its resolution and compare the result with the original.")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Choose video" })[0]);
    await vi.waitFor(() => expect(flow.chooses).toBe(1));
  });

  it("plays the result, wipes it against its source on demand, and closes the wipe for a new source", async () => {
    useVideoUpscaleStore.getState().set({ source: CLIP, resultPath: "/gallery/up.mp4", resultSource: CLIP.path });
    await renderView();
    const player = await vi.waitFor(() => {
      const element = document.querySelector("video");
      expect(element?.getAttribute("src")).toBe("http://127.0.0.1:9/asset/gallery/up.mp4");
      return element;
    });
    expect(player).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Compare with source" }));
    await vi.waitFor(() => expect(document.querySelectorAll("video")).toHaveLength(2));
    const sources = [...document.querySelectorAll("video")].map((v) => v.getAttribute("src"));
    expect(sources).toEqual(expect.arrayContaining(["http://127.0.0.1:9/asset/gallery/up.mp4", "http://127.0.0.1:9/asset/clips/clip.mp4"]));
    expect(screen.getByText("Source")).toBeTruthy();
    expect(screen.getByText("Result")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Choose video" }));
    await vi.waitFor(() => expect(document.querySelectorAll("video")).toHaveLength(1));
  });

  it("removes the source with its result", async () => {
    useVideoUpscaleStore.getState().set({ source: CLIP, resultPath: "/gallery/up.mp4", resultSource: CLIP.path });
    await renderView();
    fireEvent.click(screen.getByRole("button", { name: "Remove video" }));
    expect(useVideoUpscaleStore.getState()).toMatchObject({ source: null, resultPath: null, resultSource: null });
    expect(screen.getByText("Choose a video to increase its resolution and compare the result with the original.")).toBeTruthy();
  });
});
