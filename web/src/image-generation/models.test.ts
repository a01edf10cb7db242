import { describe, expect, it } from "vitest";
import type { PricingModel } from "@/pricing";
import { BUILT_IN_IMAGE_MODELS, image_model_info, image_model_list } from "./models";

function catalogueModel(id: string, capabilities: Record<string, unknown> | null, extra: Partial<PricingModel> = {}): PricingModel {
  return {
    id,
    displayName: `${id} display`,
    featured: false,
    isNew: false,
    modality: "image",
    operations: {},
    capabilities: capabilities as PricingModel["capabilities"],
    ...extra,
  };
}

describe("image_model_info", () => {
  it("gives the built-in row or a stub when the catalogue has nothing usable", () => {
    expect(image_model_info(null, "gemini-3-pro-image")).toBe(BUILT_IN_IMAGE_MODELS[2]);
    const models = [catalogueModel("gemini-3-pro-image", null), catalogueModel("odd/model", null)];
    expect(image_model_info(models, "gemini-3-pro-image").label).toBe("Nano Banana Pro");
    expect(image_model_info(models, "odd/model")).toMatchObject({
      label: "odd/model",
      shortLabel: "odd/model",
      maxTotalReferences: 0,
      imageSizes: [],
      defaultImageSize: "1K",
      aspectRatios: [],
      defaultAspectRatio: "1:1",
      supportsThinkingLevel: false,
      defaultThinkingLevel: "low",
      parameters: [],
    });
    expect(image_model_info([], "missing").label).toBe("missing");
  });

  it.each([
    {
      name: "catalogue lists and maxima win over the built-in ones",
      id: "gemini-3-pro-image",
      caps: { aspectRatios: ["4:3", "16:9"], imageSizes: ["4K", "1K"], maxStyleReferences: 1, supportsThinkingLevel: true },
      expected: {
        label: "Nano Banana Pro",
        aspectRatios: ["4:3", "16:9"],
        defaultAspectRatio: "4:3",
        imageSizes: ["4K", "1K"],
        defaultImageSize: "4K",
        maxStyleReferences: 1,
        maxObjectReferences: 6,
        supportsThinkingLevel: true,
        defaultThinkingLevel: "high",
      },
    },
    {
      name: "empty catalogue lists fall back to the built-in lists and defaults",
      id: "gemini-3.1-flash-image",
      caps: { aspectRatios: [], imageSizes: [] },
      expected: { aspectRatios: BUILT_IN_IMAGE_MODELS[1].aspectRatios, defaultImageSize: "2K", supportsThinkingLevel: false },
    },
    {
      name: "a model of the catalogue alone takes its display name and first entries",
      id: "krea/krea-3",
      caps: { aspectRatios: ["adaptive", "1:1"], imageSizes: [], maxTotalReferences: 3, maxInputMegapixels: 4, maxPromptChars: 900 },
      expected: {
        label: "krea/krea-3 display",
        shortLabel: "krea/krea-3 display",
        defaultAspectRatio: "adaptive",
        imageSizes: [],
        defaultImageSize: "1K",
        maxTotalReferences: 3,
        maxObjectReferences: 0,
        maxInputMegapixels: 4,
        maxPromptChars: 900,
        defaultThinkingLevel: "low",
      },
    },
  ])("$name", ({ id, caps, expected }) => {
    const info = image_model_info([catalogueModel(id, caps)], id);
    expect(info).toMatchObject(expected);
  });

  it("keeps the catalogue's parameters and leaves absent numbers out", () => {
    const parameters = [{ id: "regional_edit", options: [{ value: "true" }, { value: "false" }] }];
    const info = image_model_info([catalogueModel("x", { aspectRatios: ["1:1"], parameters })], "x");
    expect(info.parameters).toEqual(parameters);
    expect(info).not.toHaveProperty("maxInputMegapixels");
  });
});

describe("image_model_list", () => {
  it("lists the built-ins until the catalogue loads, then the catalogue's image models in its order", () => {
    expect(image_model_list(null).map((m) => m.id)).toEqual(BUILT_IN_IMAGE_MODELS.map((m) => m.id));
    const models = [
      catalogueModel("b", { aspectRatios: [] }),
      catalogueModel("video", { aspectRatios: [] }, { modality: "video" }),
      catalogueModel("tool", { aspectRatios: [], tool: "upscale" }),
      catalogueModel("a", { aspectRatios: [] }),
    ];
    expect(image_model_list(models).map((m) => m.id)).toEqual(["b", "a"]);
    expect(image_model_list([])).toEqual([]);
  });
});
