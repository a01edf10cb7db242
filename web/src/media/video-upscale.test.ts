import { describe, expect, it } from "vitest";
import type { ModelParameter, OperationPricing, PricingModel, VideoInputLimits } from "@/pricing";
import { INITIAL_VIDEO_UPSCALE, useVideoUpscaleStore } from "./video-upscale-store";
import {
  type UpscaleSource,
  estimate_video_upscale_credits,
  upscale_models,
  upscale_prompt_limit,
  upscale_source_problem,
} from "./video-upscale";

const scale: ModelParameter = {
  id: "scale",
  default: "2",
  options: [
    { value: "2", creditMultiplier: 1 },
    { value: "4", creditMultiplier: 2.5 },
  ],
};
const creativity: ModelParameter = { id: "creativity", default: "0", options: [{ value: "0" }, { value: "1", creditMultiplier: 1.2 }] };

function model({
  videoInput = { maxSeconds: 10, maxWidth: 1920, maxHeight: 1080, scaleParam: "scale" },
  upscale = { baseCredits: 12.3456, sourceSecondsPricing: true },
  parameters = [scale],
  tool = "video-upscale",
  modality = "video",
}: {
  videoInput?: VideoInputLimits | null;
  upscale?: OperationPricing | null;
  parameters?: ModelParameter[];
  tool?: string;
  modality?: string;
} = {}): PricingModel {
  return {
    id: "flux-video-upscale",
    displayName: "Upscaler",
    featured: false,
    isNew: false,
    modality,
    capabilities: {
      aspectRatios: [],
      supportsThinkingLevel: false,
      supportsSearchGrounding: false,
      supportsMultiTurn: false,
      tool,
      parameters,
      ...(videoInput ? { videoInput } : {}),
    },
    operations: upscale ? { upscale } : {},
  };
}

const source = (overrides: Partial<UpscaleSource> = {}): UpscaleSource => ({
  path: "/v/clip.mp4",
  name: "clip.mp4",
  bytes: 12_000_000,
  width: 640,
  height: 360,
  seconds: 7.2,
  ...overrides,
});

describe("upscale_source_problem", () => {
  it.each([
    ["a fitting clip", model(), source(), {}, null],
    ["a name in capitals", model(), source({ name: "CLIP.MP4" }), {}, null],
    ["a MOV file", model(), source({ name: "clip.mov" }), {}, "mp4"],
    ["a model without input limits", model({ videoInput: null }), source(), {}, "mp4"],
    ["zero bytes", model(), source({ bytes: 0 }), {}, "measurement"],
    ["an unmeasured length", model(), source({ seconds: Number.NaN }), {}, "measurement"],
    ["a missing width", model(), source({ width: 0 }), {}, "measurement"],
    ["too long", model(), source({ seconds: 10.01 }), {}, "duration"],
    // No limit given: any length (not every clip rejected).
    ["a model without maxSeconds", model({ videoInput: { scaleParam: "scale" } }), source({ seconds: 600 }), {}, null],
    ["190,000,000 bytes without maxBytes", model(), source({ bytes: 190_000_000 }), {}, null],
    ["200,000,001 bytes without maxBytes", model(), source({ bytes: 200_000_001 }), {}, "size"],
    ["a model allowing more than the cap", model({ videoInput: { maxBytes: 500_000_000, scaleParam: "scale" } }), source({ bytes: 200_000_001 }), {}, "size"],
    ["a smaller maxBytes", model({ videoInput: { maxBytes: 10_000_000, scaleParam: "scale" } }), source({ bytes: 10_000_001 }), {}, "size"],
    ["a portrait clip whose long side is over maxWidth", model(), source({ width: 1080, height: 1921 }), {}, "dimensions"],
    ["a portrait clip within the limits", model(), source({ width: 1080, height: 1920 }), {}, null],
    ["a short side over maxHeight", model(), source({ width: 1900, height: 1081 }), {}, "dimensions"],
    ["a scale without value or default", model({ parameters: [{ id: "scale", options: [{ value: "2" }] }] }), source(), {}, "measurement"],
    ["a scale of 0", model(), source(), { scale: "0" }, "measurement"],
    [
      "too large a scale",
      model({ videoInput: { maxOutputWidth: 2000, scaleParam: "scale" } }),
      source(),
      { scale: "4" },
      "output",
    ],
    [
      "a scale within the output",
      model({ videoInput: { maxOutputWidth: 2560, maxOutputHeight: 1440, scaleParam: "scale" } }),
      source(),
      { scale: "4" },
      null,
    ],
    [
      "a portrait output over maxOutputHeight on its short side",
      model({ videoInput: { maxOutputHeight: 1000, scaleParam: "scale" } }),
      source({ width: 360, height: 640 }),
      { scale: "4" },
      "output",
    ],
    // Earlier rules win: a MOV of zero bytes is "mp4".
    ["several problems", model(), source({ name: "a.mov", bytes: 0, seconds: 99 }), {}, "mp4"],
    ["too long and too big", model(), source({ seconds: 11, bytes: 300_000_000 }), {}, "duration"],
  ] as const)("%s", (_, m, s, params, problem) => {
    expect(upscale_source_problem(m, s, params)).toBe(problem);
  });
});

describe("estimate_video_upscale_credits", () => {
  it.each([
    // 12.3456 per second, 7.2 s billed as 8: ceil(98,764.8) ÷ 1,000.
    ["12.3456 per second over 7.2 s", model(), source(), {}, 98.765],
    ["a whole-second clip is not rounded up further", model(), source({ seconds: 8 }), {}, 98.765],
    ["the chosen option's multiplier", model(), source({ seconds: 2 }), { scale: "4" }, 61.728],
    [
      "every parameter's multiplier",
      model({ parameters: [scale, creativity] }),
      source({ seconds: 1 }),
      { scale: "4", creativity: "1" },
      37.037,
    ],
    [
      "output megapixels replace the base price",
      model({ upscale: { baseCredits: 99, sourceSecondsPricing: true, outputMegapixelCredits: 2, outputMegapixelScaleParam: "scale" } }),
      source({ width: 1000, height: 500, seconds: 1 }),
      { scale: "2" },
      // 0.5 MP × 2² = 2 MP × 2 credits.
      4,
    ],
    [
      "megapixels raised to the billed minimum",
      model({
        upscale: { sourceSecondsPricing: true, outputMegapixelCredits: 2, outputMegapixelScaleParam: "scale", minBilledOutputMegapixels: 3 },
      }),
      source({ width: 1000, height: 500, seconds: 1 }),
      {},
      6,
    ],
    [
      "megapixels lowered to the billed maximum, times the option",
      model({
        upscale: { sourceSecondsPricing: true, outputMegapixelCredits: 2, outputMegapixelScaleParam: "scale", maxBilledOutputMegapixels: 5 },
      }),
      source({ width: 1000, height: 500, seconds: 1 }),
      { scale: "4" },
      // 8 MP lowered to 5, × 2 credits × 2.5.
      25,
    ],
    ["an option the parameter lacks", model(), source(), { scale: "3" }, null],
    ["no sourceSecondsPricing", model({ upscale: { baseCredits: 12 } }), source(), {}, null],
    ["no upscale entry", model({ upscale: null }), source(), {}, null],
    ["a source problem", model(), source({ seconds: 30 }), {}, null],
    ["a price of 0", model({ upscale: { baseCredits: 0, sourceSecondsPricing: true } }), source(), {}, null],
  ] as const)("%s", (_, m, s, params, credits) => {
    expect(estimate_video_upscale_credits(m, s, params)).toBe(credits);
  });

  it("needs a model and a source", () => {
    expect(estimate_video_upscale_credits(null, source(), {})).toBeNull();
    expect(estimate_video_upscale_credits(model(), null, {})).toBeNull();
  });
});

describe("upscale models and limits", () => {
  it("lists the video models of the upscale tool that price an upscale", () => {
    const other = { ...model({ tool: "background-remover" }), id: "other" };
    const image = { ...model({ modality: "image" }), id: "image" };
    const unpriced = { ...model({ upscale: null }), id: "unpriced" };
    expect(upscale_models([other, model(), image, unpriced]).map((m) => m.id)).toEqual(["flux-video-upscale"]);
    expect(upscale_models(null)).toEqual([]);
  });

  it("takes the model's prompt limit, else 2,000 characters", () => {
    const limited = model();
    (limited.capabilities as { maxPromptChars?: number }).maxPromptChars = 500;
    expect(upscale_prompt_limit(limited)).toBe(500);
    expect(upscale_prompt_limit(model())).toBe(2000);
    expect(upscale_prompt_limit(null)).toBe(2000);
  });
});

describe("video upscale store", () => {
  it("resets to the initial values, with a params object of its own", () => {
    const store = useVideoUpscaleStore;
    store.getState().set({ modelId: "x", params: { scale: "4" }, prompt: "p", source: source(), busy: true, stage: "saving" });
    store.getState().reset();
    const { set: _set, reset: _reset, ...values } = store.getState();
    expect(values).toEqual(INITIAL_VIDEO_UPSCALE);
    expect([values.modelId, values.stage]).toEqual(["flux-video-upscale", "preparing"]);
    expect(values.params).not.toBe(INITIAL_VIDEO_UPSCALE.params);
  });
});
