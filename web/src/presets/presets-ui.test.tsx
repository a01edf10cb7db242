import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { create } from "zustand";

const fetchMock = vi.hoisted(() => vi.fn<(path: string, init?: RequestInit) => Promise<Response>>());
vi.mock("@/account", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/account")>()),
  api_fetch: fetchMock,
}));

import { useAccountStore } from "@/account";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { usePricingCatalogStore } from "@/pricing";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { ImagePresetsSection } from "./image-presets-section";
import { usePersonalPresetsStore } from "./personal-presets-store";
import {
  EMPTY_PRESET_SELECTIONS,
  type PresetSelectionBinding,
  set_preset_axis_option,
  toggle_preset,
  toggle_preset_modifier,
} from "./selection";
import { VideoPresetPicker } from "./video-preset-picker";
import { type VideoPresetStores, VideoPresetStoresContext } from "./video-preset-stores";

// A store with the preset choices and nothing else, as the generation stores hold them.
const selectionStore = () =>
  create<PresetSelectionBinding>()((set) => ({
    ...EMPTY_PRESET_SELECTIONS,
    togglePreset: (id, on) => set((s) => toggle_preset(s, id, on, usePricingCatalogStore.getState().presetCatalog)),
    setPresetAxisOption: (p, a, o) => set((s) => set_preset_axis_option(s, p, a, o)),
    togglePresetModifier: (p, a, o, on) => set((s) => toggle_preset_modifier(s, p, a, o, on)),
  }));

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const personal = (id: string, name: string, modifiers: [string, string][] = [], revision = 1) => ({
  id, name, description: `About ${name}`, base_instruction: `Do ${name}`, kind: "preset",
  modifiers: modifiers.map(([mid, mname]) => ({ id: mid, name: mname, instruction: `Also ${mname}` })), revision,
});

// The list the fake server holds; GET answers it, other requests are answered by `next`.
let serverList: unknown[] = [];
let next: ((path: string, init?: RequestInit) => Response) | null = null;

beforeEach(() => {
  installFakeTransport();
  serverList = [];
  next = null;
  fetchMock.mockReset();
  fetchMock.mockImplementation(async (path, init) => {
    if ((init?.method ?? "GET") === "GET") return json(200, { presets: serverList });
    if (!next) throw new Error(`unexpected ${init?.method} ${path}`);
    return next(path, init);
  });
  usePersonalPresetsStore.getState().clearAll();
  usePricingCatalogStore.setState({ presetCatalog: null });
  useSettingsStore.setState({ activeVertical: null, language: "en", promptDirection: "ltr" });
  useAccountStore.setState({ status: "connected" });
});
afterEach(() => useAccountStore.setState({ status: "disconnected" }));

const show = (node: ReactNode) => render(<WithEnglish>{node}</WithEnglish>);
const chips = () => [...document.querySelectorAll("[data-chip] [data-slot=chip-label]")].map((chip) => chip.textContent);
const library = () => screen.getByRole("dialog", { name: "Preset library" });

describe("ImagePresetsSection and the preset library", () => {
  it("switches a preset on with its defaults, changes an option, shows and removes its chip", () => {
    const store = selectionStore();
    const Section = () => <ImagePresetsSection binding={store()} />;
    show(<Section />);
    fireEvent.click(screen.getByRole("button", { name: "Browse presets" }));

    const categories = within(library()).getAllByRole("button", { current: undefined }).filter((b) => b.hasAttribute("data-category"));
    expect(categories.map((c) => [c.textContent, c.getAttribute("aria-current")])).toEqual([
      ["Environment & Atmosphere", "true"],
      ["Entourage & Staging", "false"],
      ["Materials & Realism", "false"],
    ]);
    fireEvent.click(within(library()).getByRole("switch", { name: "Seasonal Change" }));
    const season = within(library()).getByRole("radiogroup", { name: "Season" });
    expect(within(season).getByRole("radio", { name: "Autumn" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(season).getByRole("radio", { name: "Winter" }));
    expect(library().querySelector("[data-category=environment_atmosphere] [data-slot=category-dot]")).not.toBeNull();
    expect(library().querySelector("[data-category=entourage_staging] [data-slot=category-dot]")).toBeNull();

    fireEvent.click(within(library()).getByRole("button", { name: "Entourage & Staging" }));
    fireEvent.click(within(library()).getByRole("switch", { name: "Foliage Enhancement" }));
    const addOns = within(library()).getByRole("group", { name: "Add-ons" });
    fireEvent.click(within(addOns).getByRole("button", { name: "Add flowers" }));
    fireEvent.click(within(addOns).getByRole("button", { name: "Ground cover" }));
    fireEvent.click(within(addOns).getByRole("button", { name: "Add flowers" }));
    fireEvent.keyDown(library(), { key: "Escape" });

    expect(chips()).toEqual(["Seasonal Change: Winter", "Foliage Enhancement: Moderate, Ground cover"]);
    expect(store.getState().presetAxisSelections.foliage_enhancement).toEqual({ intensity: ["moderate"], modifiers: ["ground_cover"] });
    fireEvent.click(screen.getByRole("button", { name: "Remove Seasonal Change: Winter" }));
    expect(chips()).toEqual(["Foliage Enhancement: Moderate, Ground cover"]);
    expect(store.getState().presetEnabled.seasonal_change).toBe(false);
  });

  it("offers the verticals in use and filters the presets by the chosen one", () => {
    usePricingCatalogStore.setState({
      presetCatalog: {
        verticals: [{ id: "general", order: 0 }, { id: "architecture_interiors", order: 1, labels: { en: "Architecture" } }, { id: "product_ecommerce", order: 2, labels: { en: "Products" } }],
        presets: [
          { id: "arch", modality: "image", category: "x", verticals: ["architecture_interiors"], labels: { en: "Arch" }, axes: [] },
          { id: "shop", modality: "image", category: "x", verticals: ["product_ecommerce"], labels: { en: "Shop" }, axes: [] },
          { id: "any", modality: "image", category: "x", labels: { en: "Any" }, axes: [] },
        ],
      },
    });
    const store = selectionStore();
    const Section = () => <ImagePresetsSection binding={store()} />;
    show(<Section />);
    fireEvent.click(screen.getByRole("button", { name: "Browse presets" }));
    const presetNames = () => [...library().querySelectorAll("[data-preset]")].map((p) => p.getAttribute("data-preset"));
    const verticals = library().querySelector("[data-slot=preset-verticals]") as HTMLElement;
    // The interface's own translation of a vertical wins over the catalogue's label.
    expect(within(verticals).getAllByRole("button").map((b) => b.textContent)).toEqual(["All", "Architecture & Interiors", "Product & E-commerce"]);
    expect(presetNames()).toEqual(["arch", "shop", "any"]);

    fireEvent.click(within(verticals).getByRole("button", { name: "Product & E-commerce" }));
    expect(useSettingsStore.getState().activeVertical).toBe("product_ecommerce");
    expect(presetNames()).toEqual(["shop", "any"]);
    fireEvent.click(within(verticals).getByRole("button", { name: "Product & E-commerce" }));
    expect(useSettingsStore.getState().activeVertical).toBeNull();
    expect(presetNames()).toEqual(["arch", "shop", "any"]);
  });

  it("fetches the personal presets on connecting, shows active ones as chips and drops them on disconnecting", async () => {
    useAccountStore.setState({ status: "disconnected" });
    serverList = [personal("p1", "Brand voice"), personal("p2", "  ")];
    const store = selectionStore();
    const Section = () => <ImagePresetsSection binding={store()} />;
    show(<Section />);
    expect(screen.queryByRole("button", { name: "My Presets" })).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();

    act(() => useAccountStore.setState({ status: "connected" }));
    await waitFor(() => expect(usePersonalPresetsStore.getState().status).toBe("ready"));
    act(() => {
      usePersonalPresetsStore.getState().toggleActive("p1", true);
      usePersonalPresetsStore.getState().toggleActive("p2", true);
    });
    expect(chips()).toEqual(["Brand voice", "p2"]);
    fireEvent.click(screen.getByRole("button", { name: "Remove Brand voice" }));
    expect(usePersonalPresetsStore.getState().activeIds).toEqual(["p2"]);

    act(() => useAccountStore.setState({ status: "disconnected" }));
    expect(usePersonalPresetsStore.getState()).toMatchObject({ presets: [], activeIds: [], status: "idle" });
    expect(screen.queryByRole("button", { name: "My Presets" })).toBeNull();
  });
});

describe("PersonalPresetsDialog", () => {
  async function openDialog() {
    const store = selectionStore();
    const Section = () => <ImagePresetsSection binding={store()} />;
    show(<Section />);
    await waitFor(() => expect(usePersonalPresetsStore.getState().status).not.toBe("loading"));
    fireEvent.click(screen.getByRole("button", { name: "My Presets" }));
    return screen.getByRole("dialog", { name: "My Presets" });
  }

  it("creates a preset with a modifier once every field it needs is written", async () => {
    const dialog = await openDialog();
    expect(within(dialog).getByText("You have no personal presets yet.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Create personal preset" }));
    const save = within(dialog).getByRole("button", { name: "Save preset" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Preset name"), { target: { value: "Brand" } });
    fireEvent.change(within(dialog).getByLabelText("Instruction"), { target: { value: "Use the brand colours" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(within(dialog).getByRole("button", { name: "Add modifier" }));
    fireEvent.change(within(dialog).getByLabelText("Modifier name"), { target: { value: "Dark" } });
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("What this modifier changes"), { target: { value: "Dark background" } });
    fireEvent.click(within(dialog).getByRole("radio", { name: /Project instruction/ }));
    expect(save.disabled).toBe(false);

    next = (_, init) => json(201, { ...JSON.parse(String(init?.body)), id: "new", revision: 1, modifiers: [{ id: "m1", name: "Dark", instruction: "Dark background" }] });
    fireEvent.click(save);
    await waitFor(() => expect(within(dialog).getByText("Brand")).toBeTruthy());
    const [, init] = fetchMock.mock.calls.at(-1)!;
    expect(JSON.parse(String(init?.body))).toEqual({
      name: "Brand", description: "", base_instruction: "Use the brand colours", kind: "project_instruction",
      modifiers: [{ name: "Dark", instruction: "Dark background" }],
    });
    expect(within(dialog).getByText("Project instruction")).toBeTruthy();

    fireEvent.click(within(dialog).getByRole("switch"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Dark" }));
    expect(usePersonalPresetsStore.getState()).toMatchObject({ activeIds: ["new"], activeModifierIds: { new: ["m1"] } });
  });

  it("shows the conflict and the reloaded preset when the preset changed elsewhere", async () => {
    serverList = [personal("p1", "Brand")];
    const dialog = await openDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: "Edit Brand" }));
    fireEvent.change(within(dialog).getByLabelText("Preset name"), { target: { value: "Mine" } });
    serverList = [personal("p1", "Theirs", [], 2)];
    next = () => json(409, { error: "preset changed elsewhere", code: "personal_preset_conflict" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save preset" }));
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe("This preset changed elsewhere. The latest version has been loaded."));
    expect(usePersonalPresetsStore.getState().presets[0]).toMatchObject({ name: "Theirs", revision: 2 });

    // Saving again sends the latest revision.
    next = (_, init) => json(200, { ...personal("p1", "Mine", [], 3), ...{ name: JSON.parse(String(init?.body)).name } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save preset" }));
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Edit Mine" })).toBeTruthy());
    expect(JSON.parse(String(fetchMock.mock.calls.at(-1)?.[1]?.body)).revision).toBe(2);
  });

  it.each([
    ["personal_preset_invalid", "Add a name and instruction and keep them within the limits."],
    ["personal_preset_limit", "You have reached the limit of 50 personal presets."],
    ["personal_preset_not_found", "This preset no longer exists."],
    ["whatever", "The preset could not be saved. Try again."],
  ])("tells a refused save with code %s", async (code, text) => {
    serverList = [personal("p1", "Brand")];
    const dialog = await openDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: "Edit Brand" }));
    next = () => json(400, { error: "no", code });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save preset" }));
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe(text));
    expect(within(dialog).getByLabelText("Preset name")).toBeTruthy();
  });

  it("offers to try again when loading failed, and no creating at 50 presets", async () => {
    fetchMock.mockImplementationOnce(() => Promise.reject(new Error("offline")));
    const dialog = await openDialog();
    expect(within(dialog).getByRole("alert").textContent).toContain("Can't reach the Korvane servers");
    serverList = Array.from({ length: 50 }, (_, i) => personal(`p${i}`, `P${i}`));
    fireEvent.click(within(dialog).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(within(dialog).getByText("P49")).toBeTruthy());
    expect((within(dialog).getByRole("button", { name: "Create personal preset" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("VideoPresetPicker", () => {
  function stores() {
    const clip = selectionStore();
    const beat = selectionStore();
    const edit = selectionStore();
    const value: VideoPresetStores = { useGeneration: (beatId) => (beatId === null ? clip : beat)(), useEdit: () => edit() };
    return { clip, beat, edit, value };
  }
  const libraryPresets = () => {
    fireEvent.click(screen.getByRole("button", { name: "Browse presets" }));
    const ids = [...library().querySelectorAll("[data-category]")].flatMap((category) => {
      fireEvent.click(category);
      return [...library().querySelectorAll("[data-preset]")].map((p) => p.getAttribute("data-preset"));
    });
    fireEvent.keyDown(library(), { key: "Escape" });
    return ids;
  };

  it.each<[string, "generate" | "edit", string | null, "clip" | "beat" | "edit", string[], boolean]>([
    ["the clip", "generate", null, "clip", ["camera_move", "shot_framing", "visual_style", "color_grade", "lighting_mood", "audio_direction", "shot_continuity", "delivery_format"], true],
    ["a beat", "generate", "beat-1", "beat", ["camera_move", "shot_framing", "visual_style", "color_grade", "lighting_mood", "audio_direction", "shot_continuity", "delivery_format"], false],
    ["the edit store", "edit", null, "edit", ["shot_framing", "visual_style", "color_grade", "restyle_existing", "lighting_mood", "edit_scope"], true],
  ])("acts on %s with the presets of its mode", async (_, mode, beatId, target, expected, personalShown) => {
    const s = stores();
    show(
      <VideoPresetStoresContext.Provider value={s.value}>
        <VideoPresetPicker mode={mode} beatId={beatId} />
      </VideoPresetStoresContext.Provider>,
    );
    await waitFor(() => expect(usePersonalPresetsStore.getState().status).toBe("ready"));
    expect(libraryPresets()).toEqual(expected);
    expect(screen.queryByRole("button", { name: "My Presets" }) !== null).toBe(personalShown);

    fireEvent.click(screen.getByRole("button", { name: "Browse presets" }));
    fireEvent.click(within(library()).getByRole("button", { name: "Look & Film Stock" }));
    fireEvent.click(within(library()).getByRole("switch", { name: "Visual style" }));
    for (const name of ["clip", "beat", "edit"] as const) {
      expect(s[name].getState().presetEnabled.visual_style === true).toBe(name === target);
    }
    expect(s[target].getState().presetAxisSelections.visual_style).toEqual({ style: ["cinematic"] });
  });
});
