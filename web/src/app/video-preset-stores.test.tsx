// The sidebar's video preset picker, as the whole app draws it beside the video generation
// view, chooses the clip's presets in the video generation store.

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "@/i18n";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { useVideoGenerationStore } from "@/video-generation";
import { App } from "./App";

const initial = useVideoGenerationStore.getState();

beforeAll(async () => {
  useSettingsStore.setState({ language: "en" });
  await applyLanguage("en");
});

beforeEach(() => {
  window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
  installFakeTransport({
    webview_status: () => ({ version: "2.50.6", major: 2, supported: true, minimum: "2.40" }),
    log_client_info: () => null,
    set_region_capture_hotkey_enabled: () => null,
    check_model_exists: () => false,
  });
  useVideoGenerationStore.setState(initial, true);
  act(() => useNavigationStore.getState().setActiveView("video-generate"));
});

afterEach(() => act(() => useNavigationStore.getState().setActiveView("generate")));

describe("the sidebar's video presets", () => {
  it("act on the video generation store while the video generation view is shown", async () => {
    render(<App />);
    await waitFor(() => expect(document.querySelector('[data-view="video-generate"]')).toBeTruthy());
    const sidebar = await waitFor(() => {
      const group = document.querySelector<HTMLElement>('[data-sidebar-presets] [data-slot="presets-panel"][data-modality="video"]');
      expect(group).toBeTruthy();
      return group!;
    });
    fireEvent.click(within(sidebar).getByRole("button", { name: "Browse presets" }));
    const library = await screen.findByRole("dialog");
    fireEvent.click(within(library).getByRole("button", { name: "Look & Film Stock" }));
    fireEvent.click(within(library).getByRole("switch", { name: "Visual style" }));
    const state = useVideoGenerationStore.getState();
    expect(state.presetEnabled.visual_style).toBe(true);
    expect(state.presetAxisSelections.visual_style).toEqual({ style: ["cinematic"] });
    // The clip's choice, not a beat's.
    expect(state.beats.every((beat) => Object.keys(beat.presetEnabled).length === 0)).toBe(true);
  });
});
