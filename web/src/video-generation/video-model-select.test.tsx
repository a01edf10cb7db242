// The video model choices: which models the edit view lists and how, when it replaces a chosen
// model the list no longer has, and whether the generation view's model takes a last frame.

import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage, loadVideoStrings } from "@/i18n";
import { type PricingModel, usePricingCatalogStore } from "@/pricing";
import { useSettingsStore } from "@/state/settings-store";
import { englishVideo } from "./english-video.test-support";
import { BUILT_IN_VIDEO_MODELS } from "./models";
import { useVideoGenerationStore } from "./video-generation-store";
import { VideoModelSelect, useSelectedVideoSupportsLastFrame, video_model_facts } from "./video-model-select";

function catalogued(id: string, operations: string[], overrides: Partial<PricingModel["capabilities"]> = {}): PricingModel {
  const entry = BUILT_IN_VIDEO_MODELS.find((model) => model.id === id);
  return {
    id,
    displayName: entry?.displayName ?? `Model ${id}`,
    featured: false,
    isNew: false,
    modality: "video",
    capabilities: { ...(entry?.capabilities ?? BUILT_IN_VIDEO_MODELS[0]!.capabilities), ...overrides },
    operations: Object.fromEntries(operations.map((operation) => [operation, { baseCredits: 10 }])),
  };
}

const CATALOGUE: PricingModel[] = [
  catalogued("gemini-omni-1.1-flash", ["generate", "edit", "extend"]),
  catalogued("black-forest-labs/flux-3", ["generate"]),
  catalogued("maker/no-video", ["edit"], { supportsVideoInput: false }),
  catalogued("wan-video/wan-2.7-videoedit", ["edit"]),
];

const trigger = () => document.querySelector<HTMLElement>('[data-slot="model-select"]')!;
const text = (element: Element | null) => element?.textContent?.replace(/[\u2068\u2069]/g, "") ?? "";

function renderEdit(value: string, running = false) {
  const onValueChange = vi.fn<(id: string) => void>();
  const view = render(<VideoModelSelect requiresVideoInput value={value} onValueChange={onValueChange} running={running} />);
  const rerender = (next: { value?: string; running?: boolean }) =>
    view.rerender(
      <VideoModelSelect requiresVideoInput value={next.value ?? value} onValueChange={onValueChange} running={next.running ?? running} />,
    );
  return { onValueChange, rerender };
}

beforeAll(async () => {
  useSettingsStore.setState({ language: "en" });
  await applyLanguage("en");
  await loadVideoStrings("en");
});

beforeEach(() => {
  usePricingCatalogStore.setState({ models: CATALOGUE });
});

afterEach(cleanup);

describe("facts", () => {
  it.each([
    ["generating with the default model", "gemini-omni-1.1-flash", false, "360p · 720p · 1080p · 4k"],
    ["editing with the default model", "gemini-omni-1.1-flash", true, "720p"],
    ["editing with another model", "wan-video/wan-2.7-videoedit", true, "720p · 1080p"],
  ])("%s", (_name, id, forEditing, resolutions) => {
    const model = BUILT_IN_VIDEO_MODELS.find((entry) => entry.id === id)!;
    const facts = video_model_facts(model, englishVideo, forEditing);
    expect(facts[0]).toBe(resolutions);
    expect(facts.slice(1)).toEqual(video_model_facts(model, englishVideo).slice(1));
  });

  it("isolates each fact, so that a right-to-left line keeps the resolutions and numbers in order", () => {
    renderEdit("wan-video/wan-2.7-videoedit");
    const model = BUILT_IN_VIDEO_MODELS.find((entry) => entry.id === "wan-video/wan-2.7-videoedit")!;
    const isolated = [...trigger().querySelectorAll('[data-slot="model-facts"] > bdi')].map((fact) => fact.textContent);
    expect(isolated).toEqual(video_model_facts(model, englishVideo, true));
  });
});

describe("the edit view's choice", () => {
  it("lists only the models that edit, those without video input disabled with their note", async () => {
    renderEdit("gemini-omni-1.1-flash");
    expect(text(trigger())).toContain("720p · 6 refs");
    fireEvent.keyDown(trigger(), { key: "Enter" });
    const options = await screen.findAllByRole("option");
    expect(options.map((option) => option.getAttribute("data-model-option"))).toEqual([
      "gemini-omni-1.1-flash",
      "maker/no-video",
      "wan-video/wan-2.7-videoedit",
    ]);
    const blocked = options[1]!;
    expect(blocked.getAttribute("aria-disabled")).toBe("true");
    expect(text(blocked)).toContain("(can't edit video)");
    expect(text(options[0]!)).not.toContain("(can't edit video)");
    expect(text(options[2]!)).not.toContain("(can't edit video)");
  });

  it("hands on the model the user picks", async () => {
    const { onValueChange } = renderEdit("gemini-omni-1.1-flash");
    fireEvent.keyDown(trigger(), { key: "Enter" });
    fireEvent.click(await screen.findByRole("option", { name: /Wan 2.7 VideoEdit/ }));
    expect(onValueChange).toHaveBeenCalledWith("wan-video/wan-2.7-videoedit");
  });

  it("replaces a model it does not list by the first that takes video, only once no job runs", () => {
    // The first edit model cannot take video, so the replacement skips it.
    usePricingCatalogStore.setState({ models: CATALOGUE.slice(1) });
    const { onValueChange, rerender } = renderEdit("gemini-omni-1.1-flash", true);
    expect(onValueChange).not.toHaveBeenCalled();
    rerender({ running: false });
    expect(onValueChange.mock.calls).toEqual([["wan-video/wan-2.7-videoedit"]]);
  });

  it.each([
    ["replaces it once the catalogue drops it", false, [["gemini-omni-1.1-flash"]]],
    ["leaves it alone while a job runs", true, []],
  ])("keeps a listed model, and %s", (_name, running, calls) => {
    const { onValueChange } = renderEdit("wan-video/wan-2.7-videoedit", running);
    expect(onValueChange).not.toHaveBeenCalled();
    act(() => {
      usePricingCatalogStore.setState({ models: [CATALOGUE[0]!] });
    });
    expect(onValueChange.mock.calls).toEqual(calls);
  });

  it("cannot be opened with a single model", () => {
    usePricingCatalogStore.setState({ models: [CATALOGUE[0]!] });
    renderEdit("gemini-omni-1.1-flash");
    expect((trigger() as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("whether the chosen generation model takes a last frame", () => {
  it("follows the model chosen in the video generation store, before and after the catalogue loads", () => {
    usePricingCatalogStore.setState({ models: null });
    useVideoGenerationStore.getState().setModelId("gemini-omni-1.1-flash");
    const { result } = renderHook(() => useSelectedVideoSupportsLastFrame());
    expect(result.current).toBe(true);
    act(() => useVideoGenerationStore.getState().setModelId("black-forest-labs/flux-3"));
    expect(result.current).toBe(false);
    act(() => useVideoGenerationStore.getState().setModelId("kwaivgi/kling-v3-video"));
    expect(result.current).toBe(true);
    // A catalogue that no longer lists the chosen model offers no last frame.
    act(() => {
      usePricingCatalogStore.setState({ models: [catalogued("gemini-omni-1.1-flash", ["generate"])] });
    });
    expect(result.current).toBe(false);
  });
});
