// The video models the generation, edit and upscale views choose among, with what each accepts:
// the catalogue's "video" models once it has loaded, and a built-in list before that. The
// built-in rows carry no pricing, so no estimate is available until the catalogue arrives.

import { type ModelCapabilities, type ModelParameter, type PricingModel, models_for_modality } from "@/pricing";

export type VideoOperation = "generate" | "edit" | "extend";

export interface VideoModelEntry {
  id: string;
  displayName: string;
  capabilities: ModelCapabilities;
  // The operation names the model offers.
  operations: readonly string[];
}

type Models = readonly PricingModel[] | null | undefined;

export const DEFAULT_VIDEO_MODEL_ID = "gemini-omni-1.1-flash";

// Whole seconds from `from` to `to`.
const seconds = (from: number, to: number): number[] => Array.from({ length: to - from + 1 }, (_, index) => from + index);

const en = (text: string) => ({ en: text });

// A built-in parameter's texts are catalogue keys of the video namespace:
// "builtInParameters.<textKey>.label" and "builtInParameters.<textKey>.options.<value>" for each
// option that has a label (the others, such as "720p" or "16:9", show their value). The English
// labels written here are the fallback; a server model brings labels in every language itself.
export interface BuiltInParameter extends ModelParameter {
  textKey: string;
}

// A row's parameters, each with its text key.
const built_in = (parameters: BuiltInParameter[]): ModelParameter[] => parameters;

const is_built_in = (parameter: ModelParameter): parameter is BuiltInParameter =>
  typeof (parameter as Partial<BuiltInParameter>).textKey === "string";

// The parameters with their built-in texts in the interface language; catalogue parameters as
// they are. `t` looks up keys of the video namespace.
export function with_built_in_parameter_texts(
  parameters: readonly ModelParameter[],
  language: string,
  t: (key: string, options: { defaultValue: string }) => string,
): ModelParameter[] {
  return parameters.map((parameter) => {
    if (!is_built_in(parameter)) return parameter;
    const key = `builtInParameters.${parameter.textKey}`;
    const text = (path: string, labels: Readonly<Record<string, string>>, fallback: string) => ({
      ...labels,
      [language]: t(`${key}.${path}`, { defaultValue: labels.en ?? fallback }),
    });
    return {
      ...parameter,
      labels: text("label", parameter.labels ?? {}, parameter.id),
      options: parameter.options.map((option) =>
        option.labels ? { ...option, labels: text(`options.${option.value}`, option.labels, option.value) } : option,
      ),
    };
  });
}

const GENERATE_AUDIO: BuiltInParameter = {
  id: "generate_audio",
  textKey: "generate_audio",
  labels: en("Soundtrack"),
  default: "true",
  options: [
    { value: "true", labels: en("Generate audio") },
    { value: "false", labels: en("Silent") },
  ],
};

function klingMode(withVideoInput: boolean): BuiltInParameter {
  return {
    id: "mode",
    textKey: "kling_mode",
    labels: en("Output quality"),
    default: "pro",
    options: [
      { value: "standard", labels: en("Standard · 720p") },
      { value: "pro", labels: en("Pro · 1080p"), creditMultiplier: 1.3333333333333333 },
      {
        value: "4k",
        labels: en("4K"),
        creditMultiplier: 2.4722222222222223,
        ...(withVideoInput ? { unavailableWithVideoInput: true } : {}),
      },
    ],
  };
}

// The fields every capability record carries; the rows below set the rest.
const base = {
  supportsThinkingLevel: false,
  supportsSearchGrounding: false,
  supportsMultiTurn: false,
} as const;

const references = (object: number, character: number, style: number, total: number) => ({
  maxObjectReferences: object,
  maxCharacterReferences: character,
  maxStyleReferences: style,
  maxTotalReferences: total,
});

const model = (id: string, displayName: string, operations: VideoOperation[], capabilities: ModelCapabilities): VideoModelEntry => ({
  id,
  displayName,
  operations,
  capabilities,
});

// What the two Kling rows share: beats of whole seconds, both frames.
const KLING = {
  ...base,
    maxPromptChars: 2_500,
    aspectRatios: ["16:9", "9:16", "1:1"],
    durationsSeconds: seconds(3, 15),
    supportsBeats: true,
    maxBeats: 6,
    beatDurationStepSeconds: 1,
    supportsImageInput: true,
    supportsLastFrame: true,
} as const;

// The three Veo rows: 4, 6 or 8 seconds, and 8 only with references (where taken), with a
// last frame, and at every resolution above 720p.
function veo(id: string, displayName: string, maxReferences: number, resolutions: string[]): VideoModelEntry {
  return model(id, displayName, ["generate"], {
    ...base,
    maxPromptChars: 2_500,
    ...references(maxReferences, 0, 0, maxReferences),
    aspectRatios: ["16:9", "9:16"],
    durationsSeconds: [4, 6, 8],
    resolutions,
    supportsImageInput: true,
    supportsLastFrame: true,
    ...(maxReferences > 0 ? { durationsWithReferences: [8] } : {}),
    durationsWithLastFrame: [8],
    durationsByResolution: Object.fromEntries(resolutions.filter((resolution) => resolution !== "720p").map((resolution) => [resolution, [8]])),
  });
}

export const BUILT_IN_VIDEO_MODELS: readonly VideoModelEntry[] = [
  model("gemini-omni-1.1-flash", "Gemini Omni 1.1 Flash", ["generate", "edit", "extend"], {
    ...base,
    maxPromptChars: 10_000,
    ...references(6, 0, 0, 6),
    aspectRatios: ["16:9", "9:16"],
    durationsSeconds: seconds(3, 10),
    resolutions: ["360p", "720p", "1080p", "4k"],
    supportsBeats: true,
    supportsImageInput: true,
    supportsLastFrame: true,
    supportsVideoInput: true,
    videoInput: { maxSeconds: 10, maxHeight: 720 },
  }),
  model("gemini-omni-flash-preview", "Gemini Omni Flash", ["generate", "edit"], {
    ...base,
    maxPromptChars: 10_000,
    ...references(6, 0, 0, 6),
    aspectRatios: ["16:9", "9:16"],
    durationsSeconds: seconds(3, 10),
    supportsBeats: true,
    supportsImageInput: true,
    supportsVideoInput: true,
    supportsMultiTurn: true,
  }),
  veo("veo-3.1-generate-preview", "Veo 3.1", 3, ["720p", "1080p"]),
  veo("veo-3.1-fast-generate-preview", "Veo 3.1 Fast", 3, ["720p", "1080p", "4k"]),
  veo("veo-3.1-lite-generate-preview", "Veo 3.1 Lite", 0, ["720p", "1080p"]),
  model("black-forest-labs/flux-3", "FLUX 3", ["generate"], {
    ...base,
    ...references(10, 0, 0, 10),
    aspectRatios: ["adaptive", "21:9", "2:1", "16:9", "4:3", "1:1", "3:4", "9:16"],
    durationsSeconds: seconds(5, 20),
    resolutions: ["720p", "1080p"],
    orderedImageInput: true,
    maxReferenceVideos: 1,
    maxReferenceVideoSeconds: 15,
    maxReferenceVideoBytes: 50_000_000,
    parameters: built_in([
      GENERATE_AUDIO,
      {
        id: "draft",
        textKey: "draft",
        labels: en("Quality"),
        default: "false",
        options: [
          { value: "false", labels: en("Full quality") },
          {
            value: "true",
            labels: en("Draft · 720p"),
            creditMultiplier: 0.35,
            referenceVideoCreditMultiplier: 0.29473684210526313,
            resolutions: ["720p"],
          },
        ],
      },
    ]),
  }),
  model("bytedance/seedance-2.5", "Seedance 2.5", ["generate"], {
    ...base,
    maxPromptChars: 7_300,
    ...references(30, 30, 30, 30),
    aspectRatios: ["16:9", "4:3", "1:1", "3:4", "9:16", "21:9", "adaptive"],
    durationsSeconds: [4, 5, 8, 10, 15, 20, 30],
    resolutions: ["480p", "720p"],
    supportsImageInput: true,
    supportsLastFrame: true,
    framesExcludeReferences: true,
    maxReferenceVideos: 10,
    maxReferenceVideoSeconds: 30,
    maxReferenceVideoBytes: 104_857_600,
    maxReferenceAudios: 10,
    maxReferenceAudioSeconds: 30,
    parameters: [GENERATE_AUDIO],
  }),
  model("kwaivgi/kling-v3-video", "Kling 3", ["generate"], {
    ...KLING,
    ...references(0, 0, 0, 0),
    maxInputBytes: 10_485_760,
    parameters: [klingMode(false)],
  }),
  model("kwaivgi/kling-v3-omni-video", "Kling 3 Omni", ["generate", "edit"], {
    ...KLING,
    ...references(7, 7, 7, 7),
    supportsVideoInput: true,
    videoInput: { maxSeconds: 10, maxHeight: 2160, maxBytes: 209_715_200 },
    maxTotalReferencesWithVideo: 4,
    parameters: [klingMode(true)],
  }),
  model("alibaba/wan-3", "Wan 3.0", ["generate"], {
    ...base,
    maxPromptChars: 8_192,
    ...references(0, 0, 0, 0),
    aspectRatios: ["adaptive", "16:9", "9:16", "1:1", "4:3", "3:4"],
    durationsSeconds: seconds(2, 30),
    resolutions: ["480p", "720p", "1080p"],
    supportsImageInput: true,
  }),
  model("prunaai/p-video-2-pro", "MiniMax H3", ["generate"], {
    ...base,
    maxPromptChars: 8_192,
    ...references(0, 0, 0, 0),
    aspectRatios: ["16:9", "9:16", "4:3", "3:4", "3:2", "2:3", "1:1"],
    durationsSeconds: seconds(5, 15),
    resolutions: ["480p", "768p"],
    supportsImageInput: true,
    supportsLastFrame: true,
    parameters: built_in([
      {
        id: "mode",
        textKey: "minimax_mode",
        labels: en("Generation mode"),
        default: "cost",
        options: [
          { value: "cost", labels: en("Lowest cost"), creditMultiplier: 1 },
          { value: "speed", labels: en("Faster"), creditMultiplier: 2, creditMultipliersByResolution: { "480p": 2, "768p": 1.4 } },
          { value: "quality", labels: en("Best quality"), creditMultiplier: 4, creditMultipliersByResolution: { "480p": 4, "768p": 3 } },
        ],
      },
      {
        id: "prompt_upsampler",
        textKey: "prompt_upsampler",
        labels: en("Prompt expansion"),
        default: "turbo",
        options: [
          { value: "off", labels: en("Off") },
          { value: "turbo", labels: en("Turbo") },
          { value: "max", labels: en("Max") },
        ],
      },
    ]),
  }),
  model("wan-video/wan-2.7-videoedit", "Wan 2.7 VideoEdit", ["edit"], {
    ...base,
    ...references(1, 1, 1, 1),
    aspectRatios: ["16:9", "9:16", "1:1", "3:4", "4:3"],
    durationsSeconds: seconds(2, 10),
    resolutions: ["720p", "1080p"],
    supportsVideoInput: true,
    videoInput: { maxSeconds: 10, maxHeight: 1080, maxBytes: 104_857_600 },
    parameters: built_in([
      { id: "resolution", textKey: "resolution", labels: en("Resolution"), default: "1080p", options: [{ value: "1080p" }, { value: "720p" }] },
      {
        id: "aspect_ratio",
        textKey: "aspect_ratio",
        labels: en("Output shape"),
        default: "auto",
        options: [{ value: "auto", labels: en("Auto") }, ...["16:9", "9:16", "1:1", "3:4", "4:3"].map((value) => ({ value }))],
      },
      {
        id: "audio_setting",
        textKey: "audio_setting",
        labels: en("Audio"),
        default: "origin",
        options: [
          { value: "origin", labels: en("Original audio") },
          { value: "auto", labels: en("Automatic") },
        ],
      },
    ]),
  }),
];

// The built-in list until the catalogue has loaded; then the catalogue's video models that
// describe their capabilities, offering the operations the catalogue prices for them.
export function video_model_list(models: Models): VideoModelEntry[] {
  if (models === null || models === undefined) return [...BUILT_IN_VIDEO_MODELS];
  const listed: VideoModelEntry[] = [];
  for (const entry of models_for_modality(models, "video")) {
    if (!entry.capabilities) continue;
    listed.push({
      id: entry.id,
      displayName: entry.displayName,
      capabilities: entry.capabilities,
      operations: Object.keys(entry.operations ?? {}),
    });
  }
  return listed;
}

export function video_models_for(models: Models, operation: VideoOperation): VideoModelEntry[] {
  return video_model_list(models).filter((entry) => entry.operations.includes(operation));
}

export function video_capabilities(models: Models, id: string): ModelCapabilities | null {
  return video_model_list(models).find((entry) => entry.id === id)?.capabilities ?? null;
}

// With a video input, a model that names `maxTotalReferencesWithVideo` takes at most that many
// references of each type and in total.
export function capabilities_with_video(capabilities: ModelCapabilities, hasVideoInput: boolean): ModelCapabilities {
  const limit = capabilities.maxTotalReferencesWithVideo;
  if (!hasVideoInput || typeof limit !== "number" || !Number.isFinite(limit)) return capabilities;
  const lowered = (value: number | null | undefined) => Math.min(typeof value === "number" ? value : 0, limit);
  return {
    ...capabilities,
    maxObjectReferences: lowered(capabilities.maxObjectReferences),
    maxCharacterReferences: lowered(capabilities.maxCharacterReferences),
    maxStyleReferences: lowered(capabilities.maxStyleReferences),
    maxTotalReferences: limit,
  };
}
