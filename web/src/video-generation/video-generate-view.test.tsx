// The video generation view over the real stores, with the generate flow replaced by a
// recorder (its steps are covered end to end): the model facts, the parameters a model
// offers, the price question, the jobs strip and the storyboard timeline's keys.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import { TooltipProvider } from "@/components/ui/tooltip";
import { applyLanguage } from "@/i18n";
import { readBundle } from "@/i18n/test-bundles";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { type PricingModel, usePricingCatalogStore } from "@/pricing";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { useSettingsStore } from "@/state/settings-store";
import { stubObjectUrls } from "@/test/object-urls";
import { until } from "@/test/until";
import { englishVideo } from "./english-video.test-support";
import { BUILT_IN_VIDEO_MODELS } from "./models";
import { asShown, shown } from "@/test/shown";

const flow = vi.hoisted(() => ({ runs: 0 }));
vi.mock("./generate", async (original) => ({
  ...(await original<typeof import("./generate")>()),
  generate_video: async () => {
    flow.runs++;
  },
}));

const { VideoGenerateView, format_elapsed } = await import("./video-generate-view");
const { video_model_facts } = await import("./video-model-select");
const { useVideoGenerationStore } = await import("./video-generation-store");

// A built-in row priced by the catalogue at a flat number of credits.
function priced(id: string, baseCredits: number): PricingModel {
  const entry = BUILT_IN_VIDEO_MODELS.find((model) => model.id === id)!;
  return {
    id,
    displayName: entry.displayName,
    featured: false,
    isNew: false,
    modality: "video",
    capabilities: entry.capabilities,
    operations: Object.fromEntries(entry.operations.map((operation) => [operation, { baseCredits }])),
  };
}

const initial = useVideoGenerationStore.getState();
const store = () => useVideoGenerationStore.getState();

function setUp({ models = [priced("gemini-omni-1.1-flash", 40)] as PricingModel[] | null, balance = 500 as number | null } = {}) {
  usePricingCatalogStore.setState({ models });
  useAccountStore.setState({
    status: "connected",
    credits: balance === null ? null : { remaining: balance, total: 1_000, expiresAt: null },
  });
  useSettingsStore.setState({ galleryFolder: "/gallery", language: "en" });
  useConnectionStatusStore.setState({ status: "connected" });
}

async function renderView() {
  render(
    <TooltipProvider>
      <VideoGenerateView />
    </TooltipProvider>,
  );
  // The view's catalogue texts arrive with the video bundle.
  await screen.findByText("Duration");
}

const generateButton = () => document.querySelector("[data-video-generate-button]") as HTMLButtonElement | null;

beforeAll(async () => {
  useSettingsStore.setState({ language: "en" });
  await applyLanguage("en");
});

beforeEach(() => {
  stubObjectUrls();
  installFakeTransport({ asset_url: (args) => `http://127.0.0.1:9/asset${(args as { path: string }).path}` });
  flow.runs = 0;
  useVideoGenerationStore.setState(initial, true);
  setUp();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const placeholder = () => document.querySelector('[data-slot="view-placeholder"]');

it("pulses in the view area until the video texts are in", async () => {
  setUp();
  render(
    <TooltipProvider>
      <VideoGenerateView />
    </TooltipProvider>,
  );
  expect(placeholder()).not.toBeNull();
  await screen.findByText("Duration");
  expect(placeholder()).toBeNull();
});

describe("model facts", () => {
  it.each([
    ["gemini-omni-1.1-flash", ["360p · 720p · 1080p · 4k", "6 refs", "2 Aspect ratio"]],
    ["gemini-omni-flash-preview", ["3–10s", "6 refs", "2 Aspect ratio"]],
    ["black-forest-labs/flux-3", ["720p · 1080p", "10 refs", "8 Aspect ratio"]],
  ])("%s", (id, facts) => {
    expect(video_model_facts(BUILT_IN_VIDEO_MODELS.find((model) => model.id === id)!, englishVideo)).toEqual(facts);
  });
});

describe("texts", () => {
  it("come from the catalogue of the interface language, the video and the common namespace", async () => {
    const video = readBundle("fa", "video") as { generateView: { title: string }; beats: { toggleHint: string } };
    const common = readBundle("fa", "common") as { controlsPanel: { serverUnavailable: string } };
    useSettingsStore.setState({ language: "fa" });
    useConnectionStatusStore.setState({ status: "disconnected" });
    await applyLanguage("fa");
    try {
      render(
        <TooltipProvider>
          <VideoGenerateView />
        </TooltipProvider>,
      );
      expect(await screen.findByText(video.generateView.title)).toBeTruthy();
      expect(screen.getByText(video.beats.toggleHint)).toBeTruthy();
      expect(document.querySelector("[data-generate-message]")?.textContent).toBe(common.controlsPanel.serverUnavailable);
    } finally {
      await applyLanguage("en");
    }
  });
});

describe("parameters", () => {
  it("offers a model without resolutions as fixed at 720p", async () => {
    setUp({ models: [priced("kwaivgi/kling-v3-video", 40)] });
    act(() => store().setModelId("kwaivgi/kling-v3-video"));
    await renderView();
    expect(screen.getByText("Fixed by this model (720p)")).toBeTruthy();
    expect(store().resolution).toBe("");
  });

  it("dims a duration the balance cannot pay for", async () => {
    setUp({ models: [priced("gemini-omni-1.1-flash", 40)], balance: 30 });
    await renderView();
    const five = document.querySelector('[data-duration="5"]') as HTMLElement;
    expect(five.title).toBe("Not enough credits");
  });
});

describe("references", () => {
  const clip = () => new File([new Uint8Array(8)], "clip.mp4", { type: "video/mp4" });
  const picture = { id: "s1", file: new File([new Uint8Array(8)], "s.png", { type: "image/png" }), previewUrl: "blob:s1" };
  // The default model takes object images only, and neither videos, audios nor style images.
  it.each([
    ["video", '[data-reference-media="video"]', () => store().referenceVideos],
    ["audio", '[data-reference-media="audio"]', () => store().referenceAudios],
    ["style image", '[data-reference-category="style"]', () => store().references.style],
  ] as const)("lists an attached %s the model takes none of, so that it can be removed", async (kind, list, attached) => {
    useVideoGenerationStore.setState({
      referenceVideos: kind === "video" ? [clip()] : [],
      referenceAudios: kind === "audio" ? [clip()] : [],
      references: { ...store().references, style: kind === "style image" ? [picture] : [] },
    });
    await renderView();
    const remove = [...document.querySelectorAll(`${list} button`)].find(
      (button) => (button.getAttribute("aria-label") ?? button.textContent) === "Remove",
    );
    expect(remove).toBeDefined();
    fireEvent.click(remove!);
    expect(attached()).toEqual([]);
    expect(document.querySelector(list)).toBeNull();
  });
});

describe("generating", () => {
  it.each([
    ["starts at once at 150 credits", 150, 500, null],
    ["asks first above 150 credits", 151, 500, "This will use 151 credits. You have 500."],
    ["shows a dash for an unknown balance", 151, null, "This will use 151 credits. You have —."],
  ])("%s", async (_name, credits, balance, question) => {
    setUp({ models: [priced("gemini-omni-1.1-flash", credits)], balance });
    act(() => store().setPrompt("a marble"));
    await renderView();
    fireEvent.click(generateButton()!);
    if (question === null) {
      expect(flow.runs).toBe(1);
      return;
    }
    expect(flow.runs).toBe(0);
    expect(screen.getByText(question, asShown)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Generate" }));
    expect(flow.runs).toBe(1);
  });

  it("stays off without a price, before the catalogue loads", async () => {
    setUp({ models: null });
    act(() => store().setPrompt("a marble"));
    await renderView();
    expect(generateButton()?.disabled).toBe(true);
  });

  it("stays off with three jobs running and says how many run", async () => {
    act(() => {
      store().setPrompt("a marble");
      for (const id of ["a", "b", "c"]) store().beginJob({ id, modelId: "gemini-omni-1.1-flash", modelLabel: "Gemini", durationSeconds: 5 });
    });
    await renderView();
    expect(generateButton()?.disabled).toBe(true);
    expect(shown(generateButton()?.textContent)).toContain("Generating 3 videos…");
    expect(document.querySelectorAll("[data-video-job]")).toHaveLength(3);
  });
});

describe("jobs strip", () => {
  it("shows a chip per job from two jobs, failed ones with their text and a remove button", async () => {
    act(() => {
      store().beginJob({ id: "a", modelId: "m", modelLabel: "Model A", durationSeconds: 5 });
      store().beginJob({ id: "b", modelId: "m", modelLabel: "Model B", durationSeconds: 8 });
      store().failJob("b", "quota");
    });
    await renderView();
    const chips = [...document.querySelectorAll("[data-video-job]")];
    expect(chips.map((chip) => chip.getAttribute("data-status"))).toEqual(["generating", "error"]);
    expect(chips[1]!.textContent).toContain("Video generation failed.");
    expect(chips[0]!.querySelector('[aria-label="Remove"]')).toBeNull();
    fireEvent.click(chips[1]!.querySelector('[aria-label="Remove"]')!);
    expect(store().jobs.map((job) => job.id)).toEqual(["a"]);
  });

  it("shows the download while a job runs and its length and time once it is done, numbers kept left to right", async () => {
    act(() => {
      store().beginJob({ id: "a", modelId: "m", modelLabel: "Model A", durationSeconds: 5 });
      store().beginJob({ id: "b", modelId: "m", modelLabel: "Model B", durationSeconds: 8 });
      store().updateJobTransfer("a", "downloading", { transferredBytes: 629_146, totalBytes: 629_146 });
      store().failJob("b", "quota");
    });
    await renderView();
    const detail = (id: string) => document.querySelector(`[data-video-job="${id}"] [data-video-job-detail]`)!;
    expect(detail("a").textContent).toBe("0.6 MB / 0.6 MB · 100%");
    act(() => store().completeJob("a", new File([new Uint8Array(8)], "a.mp4", { type: "video/mp4" })));
    await until(() => expect(detail("a").textContent).toMatch(/^5s · \d+:\d{2}\.\d{2}$/));
    // Figures and units read left to right in a right-to-left language; the failure is a sentence.
    expect([detail("a").getAttribute("dir"), detail("b").getAttribute("dir")]).toEqual(["ltr", null]);
  });

  it("writes elapsed times as minutes and padded seconds", () => {
    expect([0, 5_120, 65_000, 754_321].map(format_elapsed)).toEqual(["0:00.00", "0:05.12", "1:05.00", "12:34.32"]);
  });
});

describe("the player", () => {
  it("plays an unsaved result from its copy in the private folder, then from the gallery file", async () => {
    installFakeTransport({
      asset_url: (args) => `http://127.0.0.1:9/asset${(args as { path: string }).path}`,
      "plugin:path|resolve_directory": () => "/run/private",
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:fs|write_file": () => null,
    });
    act(() => {
      store().beginJob({ id: "a", modelId: "gemini-omni-1.1-flash", modelLabel: "Gemini", durationSeconds: 5 });
      store().completeJob("a", new File(["v"], "a.mp4", { type: "video/mp4" }));
    });
    await renderView();
    const source = () => document.querySelector("video")?.getAttribute("src") ?? null;
    await until(() => expect(source()).toMatch(/^http:\/\/127\.0\.0\.1:9\/asset\/run\/private\/korvane-play-.+\.mp4$/));
    act(() => store().setJobResultPath("a", "/gallery/clip.mp4"));
    await until(() => expect(source()).toBe("http://127.0.0.1:9/asset/gallery/clip.mp4"));
  });
});

describe("storyboard timeline", () => {
  it.each([
    ["left to right", "en", "ArrowRight", [1.5, 1.5, 2]],
    ["right to left, mirrored", "fa", "ArrowLeft", [1.5, 1.5, 2]],
    ["right to left, back", "fa", "ArrowRight", [0.5, 2.5, 2]],
  ])("moves a divider by one step with the arrow keys, %s", async (_name, language, key, weights) => {
    act(() => {
      store().setUseBeats(true);
      store().addBeat();
      store().addBeat();
      store().setBeatWeights([1, 2, 2]);
    });
    useSettingsStore.setState({ language });
    await renderView();
    fireEvent.keyDown(document.querySelector('[data-divider="0"]')!, { key });
    expect(store().beats.map((beat) => beat.weight)).toEqual(weights);
  });

  it("selects a beat with Enter and refuses more beats than the clip's seconds", async () => {
    act(() => {
      store().setModelId("kwaivgi/kling-v3-video");
      store().setUseBeats(true);
      store().setDurationSeconds(3);
    });
    setUp({ models: [priced("kwaivgi/kling-v3-video", 40)] });
    await renderView();
    const add = screen.getByText("Add beat").closest("button") as HTMLButtonElement;
    fireEvent.click(add);
    fireEvent.click(add);
    expect(add.disabled).toBe(true);
    expect(store().beats).toHaveLength(3);
    fireEvent.keyDown(document.querySelector('[data-beat="0"]')!, { key: "Enter" });
    expect(store().selectedBeatId).toBe(store().beats[0]!.id);
    expect(screen.getAllByText("Empty — not included")).toHaveLength(3);
  });
});
