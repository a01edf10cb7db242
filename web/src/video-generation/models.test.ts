import i18next from "i18next";
import { describe, expect, it } from "vitest";
import { readBundle } from "@/i18n/test-bundles";
import { type ModelParameter, type PricingModel, estimate_video_credits } from "@/pricing";
import {
  BUILT_IN_VIDEO_MODELS,
  capabilities_with_video,
  video_capabilities,
  video_model_list,
  video_models_for,
  with_built_in_parameter_texts,
} from "./models";

const builtIn = (id: string) => {
  const capabilities = video_capabilities(null, id);
  if (!capabilities) throw new Error(`no built-in row ${id}`);
  return capabilities;
};

const catalogueModel = (id: string, modality: string, operations: string[], withCapabilities = true): PricingModel => ({
  id,
  displayName: `Name of ${id}`,
  featured: false,
  isNew: false,
  modality,
  capabilities: withCapabilities
    ? { aspectRatios: ["16:9"], supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false }
    : null,
  operations: Object.fromEntries(operations.map((name) => [name, { baseCredits: 10 }])),
});

describe("built-in video models", () => {
  it("lists the twelve rows in order with their operations", () => {
    expect(BUILT_IN_VIDEO_MODELS.map((model) => [model.id, model.displayName, model.operations.join(",")])).toEqual([
      ["gemini-omni-1.1-flash", "Gemini Omni 1.1 Flash", "generate,edit,extend"],
      ["gemini-omni-flash-preview", "Gemini Omni Flash", "generate,edit"],
      ["veo-3.1-generate-preview", "Veo 3.1", "generate"],
      ["veo-3.1-fast-generate-preview", "Veo 3.1 Fast", "generate"],
      ["veo-3.1-lite-generate-preview", "Veo 3.1 Lite", "generate"],
      ["black-forest-labs/flux-3", "FLUX 3", "generate"],
      ["bytedance/seedance-2.5", "Seedance 2.5", "generate"],
      ["kwaivgi/kling-v3-video", "Kling 3", "generate"],
      ["kwaivgi/kling-v3-omni-video", "Kling 3 Omni", "generate,edit"],
      ["alibaba/wan-3", "Wan 3.0", "generate"],
      ["prunaai/p-video-2-pro", "MiniMax H3", "generate"],
      ["wan-video/wan-2.7-videoedit", "Wan 2.7 VideoEdit", "edit"],
    ]);
  });

  it.each([
    ["gemini-omni-1.1-flash", [3, 4, 5, 6, 7, 8, 9, 10]],
    ["veo-3.1-generate-preview", [4, 6, 8]],
    ["bytedance/seedance-2.5", [4, 5, 8, 10, 15, 20, 30]],
    ["kwaivgi/kling-v3-video", [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]],
    ["wan-video/wan-2.7-videoedit", [2, 3, 4, 5, 6, 7, 8, 9, 10]],
  ])("gives %s the whole-second durations %j", (id, durations) => {
    expect(builtIn(id).durationsSeconds).toEqual(durations);
  });

  it("keeps the 8-second limits of the Veo rows apart by cause", () => {
    expect(builtIn("veo-3.1-generate-preview")).toMatchObject({
      durationsWithReferences: [8],
      durationsWithLastFrame: [8],
      durationsByResolution: { "1080p": [8] },
    });
    expect(builtIn("veo-3.1-fast-generate-preview").durationsByResolution).toEqual({ "1080p": [8], "4k": [8] });
    const lite = builtIn("veo-3.1-lite-generate-preview");
    expect(lite.durationsWithReferences).toBeUndefined();
    expect(lite.durationsWithLastFrame).toEqual([8]);
  });

  it("carries the printed limits and abilities", () => {
    expect(builtIn("black-forest-labs/flux-3")).toMatchObject({
      orderedImageInput: true,
      maxReferenceVideos: 1,
      maxReferenceVideoSeconds: 15,
      maxReferenceVideoBytes: 50_000_000,
    });
    expect(builtIn("black-forest-labs/flux-3").maxPromptChars).toBeUndefined();
    expect(builtIn("bytedance/seedance-2.5")).toMatchObject({
      framesExcludeReferences: true,
      maxReferenceVideos: 10,
      maxReferenceVideoBytes: 104_857_600,
      maxReferenceAudios: 10,
      maxReferenceAudioSeconds: 30,
      maxTotalReferences: 30,
    });
    expect(builtIn("kwaivgi/kling-v3-video")).toMatchObject({ maxBeats: 6, beatDurationStepSeconds: 1, maxInputBytes: 10_485_760 });
    expect(builtIn("kwaivgi/kling-v3-omni-video")).toMatchObject({
      maxTotalReferencesWithVideo: 4,
      videoInput: { maxSeconds: 10, maxHeight: 2160, maxBytes: 209_715_200 },
    });
    expect(builtIn("gemini-omni-1.1-flash").videoInput).toEqual({ maxSeconds: 10, maxHeight: 720 });
    expect(builtIn("gemini-omni-flash-preview").resolutions).toBeUndefined();
  });

  it("prints the parameter options, labels, defaults and multipliers as given", () => {
    const draft = builtIn("black-forest-labs/flux-3").parameters?.find((parameter) => parameter.id === "draft");
    expect(draft).toMatchObject({ default: "false", labels: { en: "Quality" } });
    expect(draft?.options[1]).toEqual({
      value: "true",
      labels: { en: "Draft · 720p" },
      creditMultiplier: 0.35,
      referenceVideoCreditMultiplier: 0.29473684210526313,
      resolutions: ["720p"],
    });
    const kling = builtIn("kwaivgi/kling-v3-video").parameters?.[0];
    expect(kling?.options.map((option) => [option.value, option.labels?.en, option.creditMultiplier])).toEqual([
      ["standard", "Standard · 720p", undefined],
      ["pro", "Pro · 1080p", 1.3333333333333333],
      ["4k", "4K", 2.4722222222222223],
    ]);
    expect(kling?.options[2]?.unavailableWithVideoInput).toBeUndefined();
    expect(builtIn("kwaivgi/kling-v3-omni-video").parameters?.[0]?.options[2]?.unavailableWithVideoInput).toBe(true);
    const minimax = builtIn("prunaai/p-video-2-pro").parameters?.find((parameter) => parameter.id === "mode");
    expect(minimax?.options.find((option) => option.value === "speed")?.creditMultipliersByResolution).toEqual({ "480p": 2, "768p": 1.4 });
    expect(builtIn("wan-video/wan-2.7-videoedit").parameters?.map((parameter) => [parameter.id, parameter.default])).toEqual([
      ["resolution", "1080p"],
      ["aspect_ratio", "auto"],
      ["audio_setting", "origin"],
    ]);
  });

  it("prices nothing before the catalogue loads", () => {
    expect(estimate_video_credits(null, "veo-3.1-generate-preview", 8, "720p")).toBeNull();
  });
});

describe("the built-in parameters' texts", () => {
  const engine = i18next.createInstance();
  void engine.init({
    lng: "fa",
    fallbackLng: "en",
    ns: ["video"],
    defaultNS: "video",
    resources: Object.fromEntries(["en", "fa", "ar"].map((code) => [code, { video: readBundle(code, "video") ?? {} }])),
    initAsync: false,
  });
  const builtInParameters = BUILT_IN_VIDEO_MODELS.flatMap((model) => model.capabilities.parameters ?? []);
  const inLanguage = (language: string) =>
    with_built_in_parameter_texts(builtInParameters, language, engine.getFixedT(language, "video"));

  it("every built-in label and every option without a format for its value reads from the catalogue", () => {
    // An option shows its value where it has no label: only formats ("720p", "16:9") may.
    const format = /^(\d+p|\d+:\d+)$/;
    for (const language of ["fa", "ar"]) {
      for (const [index, parameter] of inLanguage(language).entries()) {
        const english = builtInParameters[index];
        expect(parameter.labels?.[language], `${parameter.id} in ${language}`).not.toBe(english.labels?.en);
        expect(parameter.labels?.en).toBe(english.labels?.en);
        for (const option of parameter.options) {
          if (format.test(option.value)) continue;
          expect(option.labels?.[language], `${parameter.id}=${option.value} in ${language}`).toBeTruthy();
          if (option.value !== "4k") expect(option.labels?.[language]).not.toBe(option.labels?.en);
        }
      }
    }
  });

  it("the English catalogue holds the labels written beside the models, and English shows them", () => {
    for (const [index, parameter] of inLanguage("en").entries()) {
      const written = builtInParameters[index];
      expect(parameter.labels?.en).toBe(written.labels?.en);
      expect(parameter.options.map((option) => option.labels?.en)).toEqual(written.options.map((option) => option.labels?.en));
    }
  });

  it("leaves a catalogue model's parameter as the server sent it", () => {
    const served: ModelParameter = { id: "mode", labels: { en: "Mode", fa: "حالت" }, default: "a", options: [{ value: "a" }] };
    expect(with_built_in_parameter_texts([served], "ar", engine.getFixedT("ar", "video"))[0]).toBe(served);
  });
});

describe("video_model_list", () => {
  const catalogue = [
    catalogueModel("video-a", "video", ["generate", "extend"]),
    catalogueModel("image-a", "image", ["generate"]),
    catalogueModel("video-bare", "video", ["generate"], false),
    catalogueModel("video-b", "video", ["edit"]),
  ];

  it("takes the catalogue's video models with capabilities once it has loaded", () => {
    expect(video_model_list(catalogue).map((model) => [model.id, model.operations])).toEqual([
      ["video-a", ["generate", "extend"]],
      ["video-b", ["edit"]],
    ]);
    expect(video_model_list([])).toEqual([]);
  });

  it("filters by operation on either list", () => {
    expect(video_models_for(catalogue, "edit").map((model) => model.id)).toEqual(["video-b"]);
    expect(video_models_for(null, "extend").map((model) => model.id)).toEqual(["gemini-omni-1.1-flash"]);
    expect(video_models_for(null, "edit")).toHaveLength(4);
  });

  it("answers no capabilities for an unknown id", () => {
    expect(video_capabilities(catalogue, "veo-3.1-generate-preview")).toBeNull();
    expect(video_capabilities(catalogue, "video-a")?.aspectRatios).toEqual(["16:9"]);
  });
});

describe("capabilities_with_video", () => {
  const omni = builtIn("kwaivgi/kling-v3-omni-video");

  it("lowers every reference maximum to the video-input limit", () => {
    expect(capabilities_with_video(omni, true)).toMatchObject({
      maxObjectReferences: 4,
      maxCharacterReferences: 4,
      maxStyleReferences: 4,
      maxTotalReferences: 4,
    });
  });

  it("leaves the model alone without a video input or without the limit", () => {
    expect(capabilities_with_video(omni, false)).toBe(omni);
    const gemini = builtIn("gemini-omni-1.1-flash");
    expect(capabilities_with_video(gemini, true)).toBe(gemini);
  });

  it("never raises a smaller maximum", () => {
    const lowered = capabilities_with_video({ ...omni, maxCharacterReferences: 2, maxStyleReferences: 0 }, true);
    expect([lowered.maxCharacterReferences, lowered.maxStyleReferences]).toEqual([2, 0]);
  });
});
