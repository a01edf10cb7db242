import { describe, expect, it } from "vitest";
import { allowed_durations, allowed_resolutions, corrected_form } from "./form-rules";
import { video_capabilities } from "./models";

const caps = (id: string) => video_capabilities(null, id);
const none = { resolution: "720p", hasLastFrame: false, hasReferenceImages: false };

describe("allowed_durations", () => {
  it.each([
    ["Veo 3.1 at 720p", "veo-3.1-generate-preview", none, [4, 6, 8]],
    ["Veo 3.1 at 1080p", "veo-3.1-generate-preview", { ...none, resolution: "1080p" }, [8]],
    ["Veo 3.1 with a last frame at 720p", "veo-3.1-generate-preview", { ...none, hasLastFrame: true }, [8]],
    ["Veo 3.1 with references", "veo-3.1-generate-preview", { ...none, hasReferenceImages: true }, [8]],
    ["Veo 3.1 Fast at 4k", "veo-3.1-fast-generate-preview", { ...none, resolution: "4k" }, [8]],
    ["Veo 3.1 Lite with references (no such limit)", "veo-3.1-lite-generate-preview", { ...none, hasReferenceImages: true }, [4, 6, 8]],
    ["a model without last-frame limits", "kwaivgi/kling-v3-video", { ...none, resolution: "", hasLastFrame: true }, [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]],
  ])("%s", (_name, id, inputs, expected) => {
    expect(allowed_durations(caps(id), inputs)).toEqual(expected);
  });

  it("is empty without a model", () => {
    expect(allowed_durations(null, none)).toEqual([]);
  });
});

describe("allowed_resolutions", () => {
  it.each([
    ["FLUX 3 at full quality", "black-forest-labs/flux-3", {}, ["720p", "1080p"]],
    ["FLUX 3 as a draft", "black-forest-labs/flux-3", { draft: "true" }, ["720p"]],
    ["a model without resolutions", "kwaivgi/kling-v3-video", { mode: "4k" }, []],
  ])("%s", (_name, id, values, expected) => {
    expect(allowed_resolutions(caps(id), values)).toEqual(expected);
  });
});

describe("corrected_form", () => {
  const form = {
    durationSeconds: 5,
    aspectRatio: "16:9",
    resolution: "360p",
    modelParams: {},
    hasLastFrame: false,
    hasReferenceImages: false,
  };

  it.each([
    ["switching to Veo 3.1 takes its first duration and resolution", "veo-3.1-generate-preview", form, { durationSeconds: 4, aspectRatio: "16:9", resolution: "720p" }],
    ["Veo 3.1 at 1080p goes to 8 s", "veo-3.1-generate-preview", { ...form, resolution: "1080p", durationSeconds: 4 }, { durationSeconds: 8, aspectRatio: "16:9", resolution: "1080p" }],
    ["a draft of FLUX 3 leaves 1080p for 720p", "black-forest-labs/flux-3", { ...form, resolution: "1080p", modelParams: { draft: "true" } }, { durationSeconds: 5, aspectRatio: "16:9", resolution: "720p" }],
    ["a ratio the model lacks becomes its first", "kwaivgi/kling-v3-video", { ...form, aspectRatio: "21:9" }, { durationSeconds: 5, aspectRatio: "16:9", resolution: "" }],
    ["a model without resolutions gets the empty text", "gemini-omni-flash-preview", form, { durationSeconds: 5, aspectRatio: "16:9", resolution: "" }],
    ["values inside the lists stay", "alibaba/wan-3", { ...form, aspectRatio: "adaptive", resolution: "480p", durationSeconds: 30 }, { durationSeconds: 30, aspectRatio: "adaptive", resolution: "480p" }],
  ])("%s", (_name, id, input, expected) => {
    expect(corrected_form(input, caps(id))).toEqual(expected);
  });
});
