import { describe, expect, it } from "vitest";
import { defaultPricing } from "../../../tests/fixtures/api-server/main.mjs";
import { PricingReplyError, map_pricing_reply, models_shape_problem, read_cached_catalogue } from "./catalogue";
import { find_tool_model, is_range_parameter, models_for_modality, tool_models } from "./model-lookups";

const operations = { generate: { base_credits: 1 } };

describe("field maps", () => {
  it("maps every key of a full model into its camelCase field", () => {
    const [model] = map_pricing_reply({
      models: [
        {
          sort_order: 3, featured: true, is_new: true, id: "m", display_name: "Model", description: "d",
          descriptions: { en: "d" }, modality: "video",
          capabilities: {
            max_object_references: 1, max_character_references: 2, max_style_references: 3, max_total_references: 4,
            max_total_references_with_video: 5, ordered_image_input: true, max_reference_video_bytes: 6,
            max_reference_videos: 7, max_reference_video_seconds: 8, max_reference_audio_seconds: 9,
            max_reference_audios: 10, frames_exclude_references: true, aspect_ratios: ["16:9"], image_sizes: ["1K"],
            durations_seconds: [5], resolutions: ["720p"], durations_by_resolution: { "720p": [5] },
            supports_thinking_level: true, supports_search_grounding: true, supports_multi_turn: true,
            supports_video_input: true, supports_last_frame: false, supports_image_input: true,
            max_input_megapixels: 4, max_input_bytes: 11, exclusive_prompt_or_image: true, max_prompt_chars: 12,
            supports_beats: true, max_beats: 8, beat_duration_step_seconds: 0.5, durations_with_references: [8],
            durations_with_last_frame: [6], tool: "video-upscale", downscales_output: false,
            parameters: [
              {
                id: "p", type: "select", default: "a", labels: { en: "P" }, min: 0, max: 1, step: 0.1,
                options: [
                  {
                    value: "a", credit_multiplier: 1.5, credit_multipliers_by_resolution: { "720p": 2 }, labels: { en: "A" },
                    reference_video_credit_multiplier: 0.3, resolutions: ["720p"], unavailable_with_video_input: true,
                  },
                ],
              },
            ],
            video_input: {
              max_width: 1, max_output_width: 2, max_output_height: 3, scale_param: "scale", max_seconds: 4,
              max_height: 5, max_bytes: 6,
            },
          },
          operations: {
            upscale: {
              unit: "second", base_credits: 1, reference_video_credits: { "720p": 2 }, input_image_credits: 3,
              input_megapixel_credits: 4, resolution_multipliers: { "720p": 5 }, thinking_high_multiplier: 6,
              duration_multipliers: { "5": 7 }, source_seconds_pricing: true, output_megapixel_credits: 8,
              output_megapixel_scale_param: "scale", min_billed_output_megapixels: 9, max_billed_output_megapixels: 10,
            },
          },
        },
      ],
    }).models!;
    expect(model).toEqual({
      sortOrder: 3, featured: true, isNew: true, id: "m", displayName: "Model", description: "d",
      descriptions: { en: "d" }, modality: "video",
      capabilities: {
        maxObjectReferences: 1, maxCharacterReferences: 2, maxStyleReferences: 3, maxTotalReferences: 4,
        maxTotalReferencesWithVideo: 5, orderedImageInput: true, maxReferenceVideoBytes: 6, maxReferenceVideos: 7,
        maxReferenceVideoSeconds: 8, maxReferenceAudioSeconds: 9, maxReferenceAudios: 10,
        framesExcludeReferences: true, aspectRatios: ["16:9"], imageSizes: ["1K"], durationsSeconds: [5],
        resolutions: ["720p"], durationsByResolution: { "720p": [5] }, supportsThinkingLevel: true,
        supportsSearchGrounding: true, supportsMultiTurn: true, supportsVideoInput: true, supportsLastFrame: false,
        supportsImageInput: true, maxInputMegapixels: 4, maxInputBytes: 11, exclusivePromptOrImage: true,
        maxPromptChars: 12, supportsBeats: true, maxBeats: 8, beatDurationStepSeconds: 0.5,
        durationsWithReferences: [8], durationsWithLastFrame: [6], tool: "video-upscale", downscalesOutput: false,
        parameters: [
          {
            id: "p", type: "select", default: "a", labels: { en: "P" }, min: 0, max: 1, step: 0.1,
            options: [
              {
                value: "a", creditMultiplier: 1.5, creditMultipliersByResolution: { "720p": 2 }, labels: { en: "A" },
                referenceVideoCreditMultiplier: 0.3, resolutions: ["720p"], unavailableWithVideoInput: true,
              },
            ],
          },
        ],
        videoInput: { maxWidth: 1, maxOutputWidth: 2, maxOutputHeight: 3, scaleParam: "scale", maxSeconds: 4, maxHeight: 5, maxBytes: 6 },
      },
      operations: {
        upscale: {
          unit: "second", baseCredits: 1, referenceVideoCredits: { "720p": 2 }, inputImageCredits: 3,
          inputMegapixelCredits: 4, resolutionMultipliers: { "720p": 5 }, thinkingHighMultiplier: 6,
          durationMultipliers: { "5": 7 }, sourceSecondsPricing: true, outputMegapixelCredits: 8,
          outputMegapixelScaleParam: "scale", minBilledOutputMegapixels: 9, maxBilledOutputMegapixels: 10,
        },
      },
    });
  });

  it("applies the named defaults and leaves out what the server left out", () => {
    const { models, presetCosts, presetCatalog } = map_pricing_reply({
      models: [
        { id: "bare", operations },
        { id: "odd", featured: "yes", is_new: 1, capabilities: {}, operations },
        { id: "nulls", capabilities: { aspect_ratios: null, parameters: null, video_input: null, tool: null }, operations },
      ],
    });
    const [bare, odd, nulls] = models!;
    expect(bare).toEqual({ id: "bare", featured: false, isNew: false, capabilities: null, operations: { generate: { baseCredits: 1 } } });
    expect(odd.featured).toBe(false);
    expect(odd.isNew).toBe(false);
    expect(odd.capabilities).toEqual({
      aspectRatios: [], supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false,
    });
    expect(Object.keys(odd.capabilities!)).not.toContain("parameters");
    expect(Object.keys(odd.capabilities!)).not.toContain("videoInput");
    // A null the server sent is kept where the value is taken as sent.
    expect(nulls.capabilities).toEqual({
      aspectRatios: [], tool: null, supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false,
    });
    expect(presetCosts).toBeNull();
    expect(presetCatalog).toBeNull();
  });

  it("keeps the preset values as sent", () => {
    const reply = defaultPricing() as { preset_costs: unknown; preset_catalog: unknown };
    const catalogue = map_pricing_reply(reply);
    expect(catalogue.presetCosts).toEqual(reply.preset_costs);
    expect(catalogue.presetCatalog).toEqual(reply.preset_catalog);
    expect(catalogue.models!.length).toBeGreaterThan(10);
  });
});

describe("the shape check", () => {
  it.each([
    ["not an object", [], "not an object"],
    ["no models", {}, "models is not a list"],
    ["models not a list", { models: { a: 1 } }, "models is not a list"],
    ["a model that is not an object", { models: ["m"] }, "models[0] is not an object"],
    ["a model without operations", { models: [{ id: "m" }] }, "models[0] has no operations"],
    ["operations as a list", { models: [{ id: "m", operations: [] }] }, "models[0] has no operations"],
    ["a rule that is not an object", { models: [{ id: "m", operations: { generate: 3 } }] }, "operations.generate"],
    [
      "a parameter without options",
      { models: [{ id: "m", operations, capabilities: { parameters: [{ id: "p" }] } }] },
      "models[0].capabilities.parameters[0] has no options",
    ],
    [
      "parameters that are not a list",
      { models: [{ id: "m", operations, capabilities: { parameters: {} } }] },
      "parameters is not a list",
    ],
    [
      "an option that is not an object",
      { models: [{ id: "m", operations, capabilities: { parameters: [{ id: "p", options: ["a"] }] } }] },
      "options holds a value",
    ],
  ])("refuses an answer with %s", (_, body, message) => {
    expect(() => map_pricing_reply(body)).toThrow(PricingReplyError);
    expect(() => map_pricing_reply(body)).toThrow(message);
  });

  it("accepts the stand-in's catalogue, an empty list and options that are empty", () => {
    expect(models_shape_problem((defaultPricing() as { models: unknown }).models)).toBeNull();
    expect(models_shape_problem([])).toBeNull();
    expect(models_shape_problem([{ operations: {}, capabilities: { parameters: [{ id: "r", options: [] }] } }])).toBeNull();
  });

  it("reads a cached record by the same rules", () => {
    const models = map_pricing_reply(defaultPricing()).models;
    expect(read_cached_catalogue({ models, presetCosts: { a: 1 }, presetCatalog: null })).toEqual({
      models, presetCosts: { a: 1 }, presetCatalog: null,
    });
    expect(read_cached_catalogue({ models: null })).toEqual({ models: null, presetCosts: null, presetCatalog: null });
    expect(read_cached_catalogue({ models: [{ id: "m" }] })).toBe("models[0] has no operations");
    expect(read_cached_catalogue({ models: "x" })).toBe("models is not a list");
    expect(read_cached_catalogue(null)).toBe("the cached catalogue is not an object");
  });
});

describe("model lookups", () => {
  const models = map_pricing_reply(defaultPricing()).models!;

  it("lists a modality's models without the tool models, in catalogue order", () => {
    expect(models_for_modality(models, "image").map((m) => m.id)).toEqual([
      "gemini-3.1-flash-image", "gemini-3.1-flash-lite-image", "gemini-3-pro-image", "krea/krea-3", "qwen/qwen-image-edit-2511",
    ]);
    expect(models_for_modality(models, "3d").map((m) => m.id)).toEqual(["stand-in/mesh-3d"]);
    expect(models_for_modality(null, "image")).toEqual([]);
  });

  it("finds the models of a tool, and one of them only by its id and tool", () => {
    expect(tool_models(models, "upscale").map((m) => m.id)).toEqual(["stand-in/upscale-studio", "stand-in/image-upscale"]);
    expect(tool_models(null, "upscale")).toEqual([]);
    expect(find_tool_model(models, "upscale", "stand-in/image-upscale")?.displayName).toBe("Cloud Upscale");
    expect(find_tool_model(models, "background-removal", "stand-in/image-upscale")).toBeNull();
    expect(find_tool_model(models, "upscale", "")).toBeNull();
    expect(find_tool_model(models, "upscale", null)).toBeNull();
    expect(find_tool_model(null, "upscale", "stand-in/image-upscale")).toBeNull();
  });

  it.each([
    [{ id: "r", options: [], min: 0, max: 1 }, true],
    [{ id: "r", options: [], max: 2 }, true],
    [{ id: "r", options: [], min: -1 }, true],
    [{ id: "r", options: [], min: 1, max: 1 }, false],
    [{ id: "r", options: [] }, false],
    [{ id: "s", options: [{ value: "a" }], min: 0, max: 1 }, false],
  ])("is_range_parameter(%j) is %s", (parameter, expected) => {
    expect(is_range_parameter(parameter)).toBe(expected);
  });
});
