import { describe, expect, it } from "vitest";
import { defaultPricing } from "../../../tests/fixtures/api-server/main.mjs";
import type { ModelParameter, OperationPricing, PricingModel } from "./catalogue";
import { map_pricing_reply } from "./catalogue";
import { estimate_edit_credits, estimate_image_credits, estimate_video_credits } from "./estimates";

// The stand-in's catalogue, mapped as a fetch maps it: between them its models use every rule.
const standIn = map_pricing_reply(defaultPricing()).models!;

function model(id: string, operations: Record<string, OperationPricing>, parameters?: ModelParameter[]): PricingModel {
  return {
    id, displayName: id, modality: "image", featured: false, isNew: false, operations,
    capabilities: {
      aspectRatios: [], supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false,
      ...(parameters ? { parameters } : {}),
    },
  };
}

// A value of the wrong type, as a server might send it.
const sent = (value: unknown) => value as number;

const zeroChoice: ModelParameter = {
  id: "creativity", default: "1",
  options: [{ value: "0", creditMultiplier: 1 }, { value: "1", creditMultiplier: 2 }],
};

const custom: PricingModel[] = [
  model("fine", { generate: { baseCredits: 12, inputMegapixelCredits: 1e-10 } }),
  model("coarse", { generate: { baseCredits: 12, inputMegapixelCredits: 0.01 } }),
  model("zero-choice", { generate: { baseCredits: 10 } }, [zeroChoice]),
  model("text-base", { generate: { baseCredits: sent("4") } }),
  model("no-base", { generate: {} }),
  model("null-entry", { generate: { baseCredits: 4, resolutionMultipliers: { "1K": sent(null) } } }),
  model("bad-thinking", { generate: { baseCredits: 4, thinkingHighMultiplier: sent("2") } }),
  model("bad-image-credits", { generate: { baseCredits: 4, inputImageCredits: Number.NaN } }),
  model("option-bounds", { generate: { baseCredits: 10 } }, [
    { id: "q", default: "zero", options: [{ value: "zero", creditMultiplier: 0 }, { value: "text", creditMultiplier: sent("2") }, { value: "none" }] },
  ]),
  model("numeric-default", { generate: { baseCredits: 10 } }, [
    { id: "n", default: 2, options: [{ value: "2", creditMultiplier: 1.5 }] },
  ]),
  model("scale-unknown", { generate: { outputMegapixelCredits: 2, outputMegapixelScaleParam: "scale" } }),
  model("scale-no-param", { generate: { outputMegapixelCredits: 2 } }),
  model("output-plus-rest", {
    generate: { baseCredits: 100, outputMegapixelCredits: 2, outputMegapixelScaleParam: "s", inputImageCredits: 1, resolutionMultipliers: { "1K": 3 } },
  }, [{ id: "s", default: "2", options: [{ value: "2", creditMultiplier: 1 }] }]),
  model("half-seconds", { generate: { baseCredits: 10, durationMultipliers: { "7.5": 1.5 } } }),
  model("edit-half", { edit: { baseCredits: 12.5 } }),
  model("edit-odd-keys", { edit: { baseCredits: 10, durationMultipliers: { x: 1, "": 2 } } }),
  model("edit-text-multiplier", { edit: { baseCredits: 10, durationMultipliers: { "5": sent("1") } } }),
];

const all = [...standIn, ...custom];

describe("estimate_image_credits", () => {
  type Row = [string, string, string, string, Record<string, unknown>, number | undefined, boolean, number | null];
  it.each<Row>([
    // base credits, resolution and thinking multipliers, per-image input credits; halves up
    ["1K, low", "gemini-3.1-flash-image", "1K", "low", {}, undefined, false, 4],
    ["2K, high: 7.5 rounds up", "gemini-3.1-flash-image", "2K", "high", {}, undefined, false, 8],
    ["4K, high, with an image", "gemini-3.1-flash-image", "4K", "high", {}, undefined, true, 16],
    ["1K with an image: 4.5", "gemini-3.1-flash-image", "1K", "", {}, undefined, true, 5],
    ["a resolution without a multiplier", "gemini-3.1-flash-image", "8K", "", {}, undefined, false, null],
    ["no resolution while multipliers are set", "gemini-3.1-flash-image", "", "", {}, undefined, false, null],
    // per-megapixel input credits round up
    ["megapixel pricing without an image", "gemini-3.1-flash-lite-image", "1K", "", {}, undefined, false, 2],
    ["1.5 input megapixels", "gemini-3.1-flash-lite-image", "1K", "", {}, 1.5, true, 4],
    ["an image of 0 megapixels", "gemini-3.1-flash-lite-image", "1K", "", {}, 0, true, null],
    ["an image without its megapixels", "gemini-3.1-flash-lite-image", "1K", "", {}, undefined, true, null],
    ["negative megapixels", "gemini-3.1-flash-lite-image", "1K", "", {}, -1, false, null],
    ["megapixels that are not a number", "gemini-3.1-flash-lite-image", "1K", "", {}, Number.NaN, false, null],
    ["infinite megapixels", "gemini-3.1-flash-lite-image", "1K", "", {}, Number.POSITIVE_INFINITY, false, null],
    ["12.0000000001 is 12", "fine", "", "", {}, 1, true, 12],
    ["12.01 is 13", "coarse", "", "", {}, 1, true, 13],
    // output megapixels: input × scale², within the billing bounds
    ["scale 2 on 1.5 MP bills 6 MP", "stand-in/image-upscale", "", "", { scale: "2" }, 1.5, false, 12],
    ["the scale's default", "stand-in/image-upscale", "", "", {}, 1.5, false, 12],
    ["raised to the minimum billed", "stand-in/image-upscale", "", "", { scale: "2" }, 0.5, false, 8],
    ["lowered to the maximum billed", "stand-in/image-upscale", "", "", { scale: "4" }, 10, false, 128],
    ["a range parameter does not count", "stand-in/image-upscale", "", "", { scale: "2", creativity: "0.9" }, 1.5, false, 12],
    ["output pricing without input megapixels", "stand-in/image-upscale", "", "", { scale: "2" }, undefined, false, null],
    ["a scale no option allows", "stand-in/image-upscale", "", "", { scale: "3" }, 1.5, false, null],
    ["a scale parameter the model lacks", "scale-unknown", "", "", {}, 1.5, false, null],
    ["a given scale the model lacks", "scale-unknown", "", "", { scale: "2" }, 1.5, false, 12],
    ["no scale parameter named", "scale-no-param", "", "", {}, 1.5, false, null],
    ["output credits plus the rest, base ignored", "output-plus-rest", "1K", "", {}, 1.5, true, 13],
    // option multipliers, by resolution when the map has entries
    ["the default option", "gemini-3-pro-image", "1K", "", {}, undefined, false, 10],
    ["by resolution: none for 1K", "gemini-3-pro-image", "1K", "", { finish: "detailed" }, undefined, false, null],
    ["by resolution: 2K", "gemini-3-pro-image", "2K", "", { finish: "detailed" }, undefined, false, 15],
    ["by resolution: 4K", "gemini-3-pro-image", "4K", "", { finish: "detailed" }, undefined, false, 40],
    ["an empty map uses the option's multiplier", "gemini-3-pro-image", "4K", "", { finish: "draft" }, undefined, false, 10],
    ["an unknown option", "gemini-3-pro-image", "1K", "", { finish: "ultra" }, undefined, false, null],
    ["an empty text takes the default", "gemini-3-pro-image", "1K", "", { finish: "" }, undefined, false, 10],
    ["the number 0 takes the default", "zero-choice", "", "", { creativity: 0 }, undefined, false, 20],
    ["null takes the default", "zero-choice", "", "", { creativity: null }, undefined, false, 20],
    ["the text \"0\" is a choice", "zero-choice", "", "", { creativity: "0" }, undefined, false, 10],
    ["a default given as a number", "numeric-default", "", "", {}, undefined, false, 15],
    ["a multiplier of 0", "option-bounds", "", "", {}, undefined, false, null],
    ["a multiplier given as text", "option-bounds", "", "", { q: "text" }, undefined, false, null],
    ["an option without a multiplier", "option-bounds", "", "", { q: "none" }, undefined, false, null],
    // what the catalogue cannot price
    ["an unknown model", "nope", "1K", "", {}, undefined, false, null],
    ["a model without a generate rule", "wan-video/wan-2.7-videoedit", "", "", {}, undefined, false, null],
    ["base credits given as text", "text-base", "", "", {}, undefined, false, null],
    ["no base credits", "no-base", "", "", {}, undefined, false, null],
    ["a null resolution multiplier", "null-entry", "1K", "", {}, undefined, false, null],
    ["a thinking multiplier given as text", "bad-thinking", "", "high", {}, undefined, false, null],
    ["image credits that are not finite", "bad-image-credits", "", "", {}, undefined, true, null],
  ])("%s", (_, id, resolution, thinking, values, megapixels, withImage, expected) => {
    expect(estimate_image_credits(all, id, resolution, thinking, values, megapixels, withImage)).toBe(expected);
  });

  it("prices nothing while no catalogue is known", () => {
    expect(estimate_image_credits(null, "gemini-3.1-flash-image", "1K", "")).toBeNull();
  });
});

describe("estimate_video_credits", () => {
  type Row = [string, string, number, string, Record<string, unknown>, boolean, number | null];
  it.each<Row>([
    ["5 s at 720p", "gemini-omni-1.1-flash", 5, "720p", {}, false, 20],
    ["8 s at 1080p", "gemini-omni-1.1-flash", 8, "1080p", {}, false, 48],
    ["a duration without a multiplier", "gemini-omni-1.1-flash", 11, "720p", {}, false, null],
    ["a duration between the priced ones", "veo-3.1-generate-preview", 5, "720p", {}, false, null],
    ["a resolution without a multiplier", "gemini-omni-1.1-flash", 5, "8k", {}, false, null],
    ["no resolution", "gemini-omni-1.1-flash", 5, "", {}, false, null],
    ["a duration of 7.5 s looked up by its text", "half-seconds", 7.5, "", {}, false, 15],
    ["parameters at their defaults", "black-forest-labs/flux-3", 10, "1080p", {}, false, 60],
    ["an option allowed at the resolution", "black-forest-labs/flux-3", 5, "720p", { draft: "true" }, false, 5],
    ["an option not allowed at the resolution", "black-forest-labs/flux-3", 5, "1080p", { draft: "true" }, false, null],
    ["an unknown option", "black-forest-labs/flux-3", 5, "720p", { generate_audio: "maybe" }, false, null],
    // a reference video starts from its credits by resolution and skips the resolution multipliers
    ["a reference video at 1080p", "black-forest-labs/flux-3", 5, "1080p", {}, true, 38],
    ["a reference video for 10 s", "black-forest-labs/flux-3", 10, "720p", {}, true, 38],
    ["the reference video's own option multiplier", "black-forest-labs/flux-3", 5, "720p", { draft: "true" }, true, 6],
    ["a reference video at a resolution without credits", "black-forest-labs/flux-3", 5, "480p", {}, true, null],
    ["a reference video on a model without reference credits", "gemini-omni-1.1-flash", 5, "720p", {}, true, null],
    ["an unknown model", "nope", 5, "720p", {}, false, null],
    ["a model without a generate rule", "wan-video/wan-2.7-videoedit", 5, "720p", {}, false, null],
  ])("%s", (_, id, seconds, resolution, values, withReference, expected) => {
    expect(estimate_video_credits(all, id, seconds, resolution, values, withReference)).toBe(expected);
  });

  it("prices nothing while no catalogue is known", () => {
    expect(estimate_video_credits(null, "gemini-omni-1.1-flash", 5, "720p")).toBeNull();
  });
});

describe("estimate_edit_credits", () => {
  it.each<[string, string, number, number | null]>([
    ["4.2 s costs the 5-second price", "gemini-omni-1.1-flash", 4.2, 25],
    ["12 s costs the 10-second price", "gemini-omni-1.1-flash", 12, 50],
    ["7 s lies between the priced lengths", "gemini-omni-1.1-flash", 7, null],
    ["5 s exactly", "gemini-omni-1.1-flash", 5, 25],
    ["9.01 s rounds up to 10", "gemini-omni-1.1-flash", 9.01, 50],
    ["0 s is clamped to the shortest", "gemini-omni-1.1-flash", 0, 25],
    ["a length that is not a number", "gemini-omni-1.1-flash", Number.NaN, null],
    ["no duration multipliers: the base price", "wan-video/wan-2.7-videoedit", 42, 12],
    ["the base price rounded halves up", "edit-half", 3, 13],
    ["no key reads as a number", "edit-odd-keys", 5, null],
    ["a multiplier given as text", "edit-text-multiplier", 5, null],
    ["a model without an edit rule", "black-forest-labs/flux-3", 5, null],
    ["an unknown model", "nope", 5, null],
  ])("%s", (_, id, seconds, expected) => {
    expect(estimate_edit_credits(all, id, seconds)).toBe(expected);
  });

  it("prices nothing while no catalogue is known", () => {
    expect(estimate_edit_credits(null, "gemini-omni-1.1-flash", 5)).toBeNull();
  });
});
