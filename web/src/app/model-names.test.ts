import { describe, expect, it } from "vitest";
import { type PricingModel } from "@/pricing";
import { activity_model_label } from "@/generation";
import { activity_model_name, link_model_names, usage_model_name } from "./model-names";

const video: PricingModel = {
  id: "bytedance/seedance-2.5",
  displayName: "Seedance 2.5",
  featured: false,
  isNew: false,
  modality: "video",
  capabilities: { aspectRatios: [], supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false },
  operations: {},
};
// A catalogue entry without capabilities: the image display has no name for it.
const bare: PricingModel = { ...video, id: "maker/bare", displayName: "Bare Model", capabilities: null };

describe("the names of models", () => {
  it.each([
    ["an audio model, before the catalogue", null, "gemini-audio-speech", "Gemini 3.8 Flash-Lite TTS", null],
    ["a built-in image model, before the catalogue", null, "gemini-3.1-flash-image", "Standard", "Nano Banana 2"],
    ["a built-in image model the catalogue names otherwise", [{ ...video, id: "gemini-3-pro-image", displayName: "Pro (server)" }], "gemini-3-pro-image", "Pro", "Nano Banana Pro"],
    ["a catalogue model", [video], "bytedance/seedance-2.5", "Seedance 2.5", "Seedance 2.5"],
    ["a catalogue entry without capabilities", [bare], "maker/bare", null, null],
    ["an unknown id", null, "maker/unknown", null, null],
  ])("%s", (_name, models, id, usage, activity) => {
    expect(usage_model_name(models, id)).toBe(usage);
    expect(activity_model_name(models, id)).toBe(activity);
  });

  it("come before the catalogue's on the activity cards once linked", () => {
    link_model_names();
    expect(activity_model_label(null, "gemini-3.1-flash-image")).toBe("Nano Banana 2");
    expect(activity_model_label([bare], "maker/bare")).toBe("Bare Model");
    expect(activity_model_label(null, "maker/unknown")).toBe("maker/unknown");
  });
});
