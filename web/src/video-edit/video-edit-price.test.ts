// The price, the apply button's rule and the hooks that keep the store inside what the model
// offers.

import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { type VideoEditData, initial_video_edit_data, useVideoEditStore } from "@/media";
import { type ModelCapabilities, type ModelParameter, type PricingModel, usePricingCatalogStore } from "@/pricing";
import { NEEDS_CONFORM } from "@/test/conform-plans";
import {
  type VideoEditApplyFacts,
  apply_label_key,
  billed_seconds,
  confirm_body_values,
  extension_length_line,
  format_seconds,
  needs_confirmation,
  params_for_video_input,
  per_second_price,
  references_refused,
  useExtensionModeKept,
  useVideoInputParamsKept,
  video_edit_apply_enabled,
  video_edit_price,
} from "./video-edit-price";
import { edit_capabilities, video_model } from "./video-edit.test-support";

const EXTEND_ID = "gemini-omni-1.1-flash";
const capabilities = edit_capabilities;
const model = (id: string, operations: PricingModel["operations"], caps: ModelCapabilities = capabilities()) =>
  video_model(id, caps, operations);
const MODELS = [
  model(EXTEND_ID, {
    edit: { baseCredits: 10, durationMultipliers: { "3": 3, "10": 10, "12": 12 } },
    extend: { baseCredits: 20, durationMultipliers: { "3": 3, "5": 5, "10": 10 } },
  }),
  model("per-second", { edit: { baseCredits: 7, durationMultipliers: {} } }),
];

const length = (seconds: number, extending: boolean, extra: Partial<VideoEditData> = {}) => ({
  ...initial_video_edit_data(),
  probe: { durationSeconds: seconds, width: 1280, height: 720 },
  extensionMode: extending,
  ...extra,
});

describe("the billed length", () => {
  it.each<[string, ReturnType<typeof length> | VideoEditData, number]>([
    ["no probe", initial_video_edit_data(), 0],
    ["editing rounds up to whole seconds", length(12.021, false), 13],
    ["extending counts frames at 24 per second", length(12.021, true), 289 / 24],
    ["extending a whole number", length(12, true), 12],
    [
      "a trimming conform bills the conformed length",
      length(25, false, { uploadPath: "/tmp/conform-1.mp4", conformedPath: "/tmp/conform-1.mp4", conform: { kind: "done", plan: { ...NEEDS_CONFORM, source_seconds: 25 } } }),
      10,
    ],
    [
      "a conformed copy that is not the upload (refused) bills the source",
      length(25, false, { uploadPath: null, conformedPath: "/tmp/conform-1.mp4", conform: { kind: "done", plan: NEEDS_CONFORM } }),
      25,
    ],
  ])("%s", (_name, state, billed) => {
    expect(billed_seconds(state)).toBeCloseTo(billed, 10);
  });
});

describe("the price", () => {
  it.each<[string, string, boolean, number, number, number | null]>([
    ["an edit by the billed length", EXTEND_ID, false, 10, 5, 100],
    ["an edit longer than the longest listed length", EXTEND_ID, false, 20, 5, 120],
    ["no length, no edit price", EXTEND_ID, false, 0, 5, null],
    ["an extension by the added seconds", EXTEND_ID, true, 12, 5, 100],
    ["an extension of an unpriced length", EXTEND_ID, true, 12, 4, null],
    ["another model does not extend", "per-second", true, 12, 5, null],
  ])("%s", (_name, id, extending, billed, added, price) => {
    expect(video_edit_price(MODELS, id, extending, billed, added)).toBe(price);
  });

  it("the per-second price is the edit's base credits", () => {
    expect(per_second_price(MODELS, "per-second")).toBe(7);
    expect(per_second_price(MODELS, "unknown")).toBeNull();
    expect(per_second_price(null, EXTEND_ID)).toBeNull();
  });

  it.each([
    [150, false],
    [151, true],
    [null, false],
  ])("a price of %s asks first: %s", (price, asks) => {
    expect(needs_confirmation(price)).toBe(asks);
  });

  it("the confirmation shows a dash for an unknown balance", () => {
    expect(confirm_body_values(151, null)).toEqual({ cost: 151, balance: "—" });
    expect(confirm_body_values(151, 0)).toEqual({ cost: 151, balance: 0 });
  });
});

describe("the length line", () => {
  it.each<[number, number, string | null]>([
    [12, 5, "12s + 5s → 17s / 40s"],
    [33.25, 10, "33.25s + 10s → 43.25s / 40s"],
    [289 / 24, 5, "12.04s + 5s → 17.04s / 40s"],
    [0, 5, null],
  ])("%s + %s", (billed, added, line) => {
    expect(extension_length_line(billed, added)).toBe(line);
  });

  it.each([
    [17, "17"],
    [12.5, "12.5"],
    [12.041666666666666, "12.04"],
    [12.999, "13"],
  ])("format_seconds(%s) is %s", (value, text) => {
    expect(format_seconds(value)).toBe(text);
  });
});

describe("the apply button", () => {
  const ready: VideoEditApplyFacts = {
    extending: false,
    billedSeconds: 10,
    addedSeconds: 5,
    price: 100,
    uploadPath: "/clips/a.mp4",
    problemCount: 0,
    promptBlank: false,
    presetActive: false,
    generating: false,
    referencesRefused: false,
    promptTooLong: false,
    promptOverModelLimit: false,
    galleryFolderSet: true,
  };
  it.each<[string, Partial<VideoEditApplyFacts>, boolean]>([
    ["everything holds", {}, true],
    ["an edit without a price still runs", { price: null }, true],
    ["an extension without a price", { extending: true, price: null }, false],
    ["an extension of exactly 40 s", { extending: true, billedSeconds: 35, addedSeconds: 5 }, true],
    ["33.25 s + 10 s", { extending: true, billedSeconds: 33.25, addedSeconds: 10 }, false],
    ["no upload", { uploadPath: null }, false],
    ["a problem", { problemCount: 1 }, false],
    ["a blank prompt", { promptBlank: true }, false],
    ["a blank prompt with a preset", { promptBlank: true, presetActive: true }, true],
    ["generating", { generating: true }, false],
    ["a refused reference", { referencesRefused: true }, false],
    ["a prompt over the byte limit", { promptTooLong: true }, false],
    ["a prompt over the model's limit", { promptOverModelLimit: true }, false],
    ["no gallery folder", { galleryFolderSet: false }, false],
  ])("%s", (_name, change, enabled) => {
    expect(video_edit_apply_enabled({ ...ready, ...change })).toBe(enabled);
  });

  it.each<[boolean, boolean, boolean, string]>([
    [false, false, false, "edit.apply"],
    [false, false, true, "edit.applyAgain"],
    [true, false, true, "extend.action"],
    [true, true, false, "edit.working"],
    [false, true, true, "edit.working"],
  ])("label: extending %s, generating %s, turns %s → %s", (extending, generating, turns, key) => {
    expect(apply_label_key(extending, generating, turns)).toBe(key);
  });
});

describe("references", () => {
  const image = () => ({ id: crypto.randomUUID(), file: new File(["i"], "i.webp"), previewUrl: "blob:x" });
  const refs = (subject: number, character = 0, style = 0) => ({
    subject: Array.from({ length: subject }, image),
    character: Array.from({ length: character }, image),
    style: Array.from({ length: style }, image),
  });
  const takes = capabilities({ maxObjectReferences: 6, maxCharacterReferences: 2, maxStyleReferences: 2, maxTotalReferences: 6, maxTotalReferencesWithVideo: 4 });
  it.each<[string, ReturnType<typeof refs>, ModelCapabilities | null, boolean, boolean]>([
    ["none", refs(0), takes, false, false],
    ["within the limit with a video", refs(4), takes, false, false],
    ["above the limit with a video", refs(5), takes, false, true],
    ["a type the model does not take", refs(0, 0, 1), capabilities({ maxObjectReferences: 3, maxTotalReferences: 3 }), false, true],
    ["any reference when extending", refs(1), takes, true, true],
    ["an unknown model", refs(1), null, false, true],
  ])("%s", (_name, references, caps, extending, refused) => {
    expect(references_refused(references, caps, extending)).toBe(refused);
  });
});

describe("parameters with a video input", () => {
  const mode: ModelParameter = {
    id: "mode",
    default: "pro",
    options: [{ value: "pro", unavailableWithVideoInput: true }, { value: "std" }, { value: "fast" }],
  };
  const other: ModelParameter = { id: "seed", options: [{ value: "1" }] };
  it.each<[string, Record<string, string>, Record<string, string>]>([
    ["an unavailable choice moves to the first available option", { mode: "pro", seed: "1" }, { mode: "std", seed: "1" }],
    ["an unavailable default moves too", {}, { mode: "std" }],
    ["an available choice stays", { mode: "fast" }, { mode: "fast" }],
  ])("%s", (_name, params, expected) => {
    expect(params_for_video_input(capabilities({ parameters: [mode, other] }), params)).toEqual(expected);
  });

  it("the hook moves them when the model changes", () => {
    usePricingCatalogStore.setState({ models: [model("kling", { edit: { baseCredits: 1 } }, capabilities({ parameters: [mode] }))] });
    useVideoEditStore.setState(initial_video_edit_data());
    useVideoEditStore.getState().setModelParams({ mode: "pro" });
    renderHook(() => useVideoInputParamsKept());
    expect(useVideoEditStore.getState().modelParams).toEqual({ mode: "pro" });
    act(() => useVideoEditStore.getState().setModelId("kling"));
    expect(useVideoEditStore.getState().modelParams).toEqual({ mode: "std" });
  });
});

describe("extension mode", () => {
  beforeEach(() => {
    usePricingCatalogStore.setState({ models: MODELS });
    useVideoEditStore.setState(initial_video_edit_data());
  });

  it("is left once the price of the model and seconds is gone", () => {
    useVideoEditStore.getState().setExtensionMode(true);
    const { rerender } = renderHook(({ seconds }) => useExtensionModeKept(seconds), { initialProps: { seconds: 5 } });
    expect(useVideoEditStore.getState().extensionMode).toBe(true);
    rerender({ seconds: 4 });
    expect(useVideoEditStore.getState().extensionMode).toBe(false);
  });

  it("is left when the model changes to one that does not extend", () => {
    useVideoEditStore.getState().setExtensionMode(true);
    renderHook(() => useExtensionModeKept(5));
    act(() => useVideoEditStore.getState().setModelId("per-second"));
    expect(useVideoEditStore.getState().extensionMode).toBe(false);
  });
});
