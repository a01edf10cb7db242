// The video edit view over the real stores, with the run replaced by a recorder (its own suite
// covers it): what the side panel offers for each mode and chain, when the choose buttons and
// the apply button are on, the price question, and what the main area shows.

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import { TooltipProvider } from "@/components/ui/tooltip";
import { applyLanguage } from "@/i18n";
import { type VideoEditTurn, useVideoEditStore } from "@/media";
import type { ConformPlan } from "@/platform/commands";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { type PricingModel, usePricingCatalogStore } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { conforming_plan } from "@/test/conform-plans";
import { shown } from "@/test/shown";

const runs = vi.hoisted(() => [] as unknown[]);
vi.mock("./video-edit-run", async (original) => ({
  ...(await original<typeof import("./video-edit-run")>()),
  run_video_edit: async (request: unknown) => {
    runs.push(request);
  },
}));

const { VideoEditView } = await import("./video-edit-view");

const MODEL = "gemini-omni-1.1-flash";

function editModel({ extend = true, edit = { baseCredits: 25, durationMultipliers: { "5": 1, "10": 2 } } as object | null } = {}): PricingModel {
  return {
    id: MODEL,
    displayName: "Omni Flash",
    featured: false,
    isNew: false,
    modality: "video",
    capabilities: {
      aspectRatios: ["16:9"],
      supportsThinkingLevel: false,
      supportsSearchGrounding: false,
      supportsMultiTurn: true,
      supportsVideoInput: true,
      durationsSeconds: [3, 5, 10],
      maxObjectReferences: 2,
      maxTotalReferences: 2,
      videoInput: { maxSeconds: 10, maxHeight: 720 },
    },
    operations: {
      generate: { baseCredits: 20 },
      ...(edit ? { edit } : {}),
      ...(extend ? { extend: { baseCredits: 10, durationMultipliers: { "3": 0.6, "4": 0.8, "5": 1, "6": 1.2, "7": 1.4, "8": 1.6, "9": 1.8, "10": 2 } } } : {}),
    },
  };
}

const plan = (seconds: number) => conforming_plan(1280, 720, seconds);

const turn = (id: string, prompt: string, depth: number): VideoEditTurn => ({
  id,
  prompt,
  path: `/gallery/${id}.mp4`,
  bytes: 2_097_152,
  depth,
  resultUrl: `blob:${id}`,
  interactionId: `interaction-${id}`,
});

let fake: FakeTransport;
let planAnswer: ConformPlan;

function setUp({ models = [editModel()], balance = 500 as number | null } = {}) {
  usePricingCatalogStore.setState({ models });
  useAccountStore.setState({ status: "connected", credits: balance === null ? null : { remaining: balance, total: 1000, expiresAt: null } });
  useSettingsStore.setState({ galleryFolder: "/gallery" });
}

async function renderView() {
  render(
    <TooltipProvider>
      <VideoEditView />
    </TooltipProvider>,
  );
  await screen.findByRole("heading", { name: "Edit a video" });
}

// A chosen file whose plan has come back as already fitting.
async function withSource(seconds: number) {
  planAnswer = plan(seconds);
  act(() => useVideoEditStore.getState().setSource({ path: "/clips/pier.mp4", name: "pier.mp4", bytes: 5_242_880 }));
  await waitFor(() => expect(useVideoEditStore.getState().conform.kind).toBe("none"));
}

const applyButton = () => document.querySelector("[data-action=edit-apply]") as HTMLButtonElement | null;
const text = (slot: string) => {
  const element = document.querySelector(`[data-slot=${slot}]`);
  return element ? shown(element.textContent) : null;
};

beforeAll(async () => {
  useSettingsStore.setState({ language: "en" });
  await applyLanguage("en");
});

beforeEach(() => {
  planAnswer = plan(12);
  fake = installFakeTransport({
    asset_url: (args) => `http://127.0.0.1:9/asset${(args as { path: string }).path}`,
    plan_video_conform: () => planAnswer,
  });
  runs.length = 0;
  useVideoEditStore.getState().reset();
  useNavigationStore.getState().setVideoResultUnseen(false);
  setUp();
});

afterEach(cleanup);

const placeholder = () => document.querySelector('[data-slot="view-placeholder"]');

it("pulses in the view area until the video texts are in", async () => {
  setUp();
  render(
    <TooltipProvider>
      <VideoEditView />
    </TooltipProvider>,
  );
  expect(placeholder()).not.toBeNull();
  await screen.findByRole("heading", { name: "Edit a video" });
  expect(placeholder()).toBeNull();
});

describe("the side panel", () => {
  it.each([
    ["editing without turns", false, 0, "What should change?", "Make the sky overcast and add light rain"],
    ["editing after a turn", false, 1, "What next?", "Make the sky overcast and add light rain"],
    ["extending", true, 1, "What happens next?", "Continue the slow camera movement and preserve the scene."],
  ])("labels the instruction %s", async (_, extending, turns, label, placeholder) => {
    act(() => useVideoEditStore.setState({ extensionMode: extending, turns: [turn("a", "rain", 1)].slice(0, turns) }));
    await renderView();
    expect(screen.getByLabelText(label).getAttribute("placeholder")).toBe(placeholder);
  });

  it("offers Extend only while the model prices extensions, and leaves the mode when it stops", async () => {
    await renderView();
    fireEvent.click(screen.getByRole("radio", { name: "Extend video" }));
    expect(useVideoEditStore.getState().extensionMode).toBe(true);
    expect(text("edit-added-seconds")).toContain("The join between clips may be noticeable.");
    expect(screen.getByRole("combobox", { name: "Added seconds" }).textContent).toBe("5s");
    await act(async () => usePricingCatalogStore.setState({ models: [editModel({ extend: false })] }));
    expect(useVideoEditStore.getState().extensionMode).toBe(false);
    expect(document.querySelector("[data-slot=edit-mode]")).toBeNull();
    expect(document.querySelector("[data-slot=edit-added-seconds]")).toBeNull();
  });

  it("hides the references while extending unless some are attached", async () => {
    await renderView();
    expect(document.querySelector("[data-slot=edit-references]")).not.toBeNull();
    act(() => useVideoEditStore.getState().setExtensionMode(true));
    expect(document.querySelector("[data-slot=edit-references]")).toBeNull();
    act(() =>
      useVideoEditStore.setState((s) => ({ references: { ...s.references, subject: [{ id: "r", file: new File(["x"], "r.webp"), previewUrl: "blob:r" }] } })),
    );
    expect(document.querySelector("[data-slot=edit-references]")).not.toBeNull();
  });

  it("keeps the choose button off while the file dialog is open and takes the chosen file", async () => {
    let answer: (path: string) => void = () => undefined;
    fake.setHandler("plugin:dialog|open", () => new Promise((resolve) => (answer = resolve)));
    fake.setHandler("plugin:fs|stat", () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 3_145_728, mtime: null }));
    await renderView();
    const choose = screen.getByRole("button", { name: "Choose a file" }) as HTMLButtonElement;
    fireEvent.click(choose);
    await waitFor(() => expect(choose.disabled).toBe(true));
    await act(async () => answer("/clips/dock.mp4"));
    await waitFor(() => expect(text("edit-file-card")).toContain("dock.mp4"));
    expect(text("edit-file-card")).toContain("3.0 MB · 12.0s · 1280×720");
    expect((screen.getByRole("button", { name: "Choose another video" }) as HTMLButtonElement).disabled).toBe(false);
    expect(fake.callsTo("plugin:dialog|open")[0].args).toMatchObject({ options: { filters: [{ name: "Video" }, { name: "All files" }] } });
  });

  it("names the file the next edit starts from", async () => {
    await renderView();
    expect(text("edit-next-source")).toContain("Next edit source: No video selected");
    await withSource(12);
    expect(text("edit-next-source")).toContain("Next edit source: pier.mp4");
    act(() => useVideoEditStore.setState({ turns: [turn("a", "rain", 1)], selectedTurnId: "a" }));
    expect(text("edit-next-source")).toContain("Next edit source: Selected result");
    expect(text("edit-file-card")).toContain("Selected result");
    expect(text("edit-file-card")).toContain("2.0 MB");
  });
});

describe("the apply button", () => {
  it("prices an edit by its source and runs it at once up to 150 credits", async () => {
    await renderView();
    expect(text("edit-price")).toBe("25 credits/second");
    await withSource(10);
    fireEvent.change(screen.getByLabelText("What should change?"), { target: { value: "Add rain" } });
    expect(text("edit-price")).toBe("50 credits");
    expect(applyButton()?.textContent).toBe("Apply edit");
    fireEvent.click(applyButton() as HTMLButtonElement);
    expect(runs).toEqual([5]);
  });

  it("asks before a run above 150 credits, with an unknown balance as a dash", async () => {
    setUp({ balance: null, models: [editModel({ edit: { baseCredits: 151 } })] });
    await renderView();
    await withSource(8);
    fireEvent.change(screen.getByLabelText("What should change?"), { target: { value: "Add rain" } });
    fireEvent.click(applyButton() as HTMLButtonElement);
    expect(runs).toEqual([]);
    expect(text("edit-confirm")).toContain("This will use 151 credits. You have —.");
    fireEvent.click(screen.getByRole("button", { name: "Generate" }));
    expect(runs).toEqual([5]);
    expect(document.querySelector("[data-slot=edit-confirm]")).toBeNull();
  });

  it("runs 150 credits at once, asks at 151 with the balance, and other added seconds close the question", async () => {
    const model = editModel();
    model.operations = { ...model.operations, extend: { baseCredits: 30, durationMultipliers: { "3": 4, "4": 5, "5": 5.0334, "6": 6 } } };
    setUp({ models: [model] });
    await renderView();
    act(() => useVideoEditStore.getState().setExtensionMode(true));
    await withSource(12);
    fireEvent.change(screen.getByLabelText("What happens next?"), { target: { value: "Keep panning" } });
    const pick = async (seconds: string) => {
      fireEvent.keyDown(screen.getByRole("combobox", { name: "Added seconds" }), { key: "Enter" });
      fireEvent.click(await screen.findByRole("option", { name: seconds }));
    };
    await pick("4s");
    expect(text("edit-price")).toBe("150 credits");
    fireEvent.click(applyButton() as HTMLButtonElement);
    expect(runs).toEqual([4]);
    await pick("5s");
    expect(text("edit-price")).toBe("151 credits");
    fireEvent.click(applyButton() as HTMLButtonElement);
    expect(text("edit-confirm")).toContain("This will use 151 credits. You have 500.");
    await pick("6s");
    expect(document.querySelector("[data-slot=edit-confirm]")).toBeNull();
    expect(runs).toEqual([4]);
  });

  it("shows the length line while extending and sends the added seconds", async () => {
    await renderView();
    act(() => useVideoEditStore.getState().setExtensionMode(true));
    await withSource(12);
    expect(text("edit-length-line")).toBe("12s + 5s → 17s / 40s");
    fireEvent.change(screen.getByLabelText("What happens next?"), { target: { value: "Keep panning" } });
    expect(applyButton()?.textContent).toBe("Extend video");
    fireEvent.click(applyButton() as HTMLButtonElement);
    expect(runs).toEqual([5]);
  });

  it("names the extension's requirements under the button while a clip is too long to extend", async () => {
    await renderView();
    act(() => useVideoEditStore.getState().setExtensionMode(true));
    await withSource(37);
    fireEvent.change(screen.getByLabelText("What happens next?"), { target: { value: "Keep panning" } });
    expect(applyButton()?.disabled).toBe(true);
    expect(text("edit-apply-blocked")).toBe(
      "Experimental: 1280×720, 24 fps, MP4, 10–37 seconds. Total length cannot exceed 40 seconds. Remove image references before extending.",
    );
    expect(applyButton()?.getAttribute("aria-describedby")).toBe("edit-apply-blocked");
    await withSource(12);
    expect(applyButton()?.disabled).toBe(false);
    expect(text("edit-apply-blocked")).toBeNull();
  });

  it.each([
    ["without an instruction", { prompt: "" }],
    ["while an edit runs", { prompt: "Add rain", status: "generating" as const }],
    ["with a problem", { prompt: "Add rain", problems: [{ kind: "unreadable" as const }] }],
  ])("stays off %s", async (_, values) => {
    await renderView();
    await withSource(8);
    act(() => useVideoEditStore.setState(values));
    expect(applyButton()?.disabled ?? true).toBe(true);
  });
});

describe("the player area", () => {
  it("plays the source through the asset server, or invites a choice without one", async () => {
    await renderView();
    expect(text("edit-empty-player")).toBe("Your video will appear here");
    await withSource(8);
    await waitFor(() => expect(document.querySelector("[data-slot=video-viewport] video")?.getAttribute("src")).toBe("http://127.0.0.1:9/asset/clips/pier.mp4"));
    expect(document.querySelector("[data-slot=edit-chain]")).toBeNull();
    expect(document.querySelector("[data-action=edit-compare]")).toBeNull();
  });

  it("lists the chain, plays the selected turn's saved file and clears the unseen mark while it shows", async () => {
    await renderView();
    await withSource(8);
    act(() => {
      useNavigationStore.getState().setVideoResultUnseen(true);
      useVideoEditStore.setState({ turns: [turn("a", "Add rain", 1), turn("b", "", 2)], selectedTurnId: "b" });
    });
    const entries = [...document.querySelectorAll("[data-chain-entry]")].map((e) => [shown(e.textContent), e.getAttribute("aria-pressed")]);
    expect(entries).toEqual([
      ["Original", "false"],
      ["Add rain", "false"],
      ["Edit 2", "true"],
    ]);
    await waitFor(() => expect(document.querySelector("[data-slot=video-viewport] video")?.getAttribute("src")).toBe("http://127.0.0.1:9/asset/gallery/b.mp4"));
    expect(useNavigationStore.getState().videoResultUnseen).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Compare with source" }));
    await waitFor(() => expect(document.querySelector("[data-slot=video-compare]")).not.toBeNull());
    expect(text("video-compare")).toContain("Source");

    fireEvent.click(screen.getByRole("button", { name: "Original" }));
    expect(useVideoEditStore.getState().selectedTurnId).toBeNull();
    await waitFor(() => expect(document.querySelector("[data-slot=video-compare]")).toBeNull());
  });
});
