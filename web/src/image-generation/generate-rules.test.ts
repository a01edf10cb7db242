import { describe, expect, it } from "vitest";
import { type GenerateFacts, generate_disabled, generate_messages, generate_notes } from "./generate-rules";

const ready: GenerateFacts = {
  measuringInputs: false,
  measureFailed: false,
  modelId: "gemini-3.1-flash-image",
  regionalEdit: false,
  hasInputImages: false,
  hasBaseImage: false,
  serverReachable: true,
  galleryFolderSet: true,
  accountBlocked: false,
  referencesOverLimit: false,
  promptTooLong: false,
  promptOverModelLimit: false,
  maskWithoutInstruction: false,
  generating: false,
  promptBlank: false,
  cameraInForce: false,
  presetActive: false,
  hasMasks: false,
  failed: false,
  errorCode: null,
};

describe("generate_disabled", () => {
  it("is on when nothing stands in the way", () => {
    expect(generate_disabled(ready)).toBe(false);
  });

  it.each<[string, Partial<GenerateFacts>]>([
    ["measuring the input price", { measuringInputs: true }],
    ["a failed input measurement", { measureFailed: true }],
    ["regional editing without an image", { modelId: "krea/krea-3", regionalEdit: true }],
    ["the stepped-camera model without a base image", { modelId: "qwen/qwen-image-edit-2511" }],
    ["an unreachable server", { serverReachable: false }],
    ["no gallery folder", { galleryFolderSet: false }],
    ["a required account not connected", { accountBlocked: true }],
    ["references over the model's limits", { referencesOverLimit: true }],
    ["a prompt over the byte limit", { promptTooLong: true }],
    ["a prompt over the model's budget", { promptOverModelLimit: true }],
    ["a mask without instruction", { maskWithoutInstruction: true }],
    ["a running job", { generating: true }],
    ["a blank prompt with nothing else", { promptBlank: true }],
  ])("is off for %s", (_name, change) => {
    expect(generate_disabled({ ...ready, ...change })).toBe(true);
  });

  it.each<[string, Partial<GenerateFacts>]>([
    ["regional editing with an image", { modelId: "krea/krea-3", regionalEdit: true, hasInputImages: true }],
    ["the stepped-camera model with a base image", { modelId: "qwen/qwen-image-edit-2511", hasBaseImage: true }],
    ["a blank prompt with the camera", { promptBlank: true, cameraInForce: true }],
    ["a blank prompt with a preset", { promptBlank: true, presetActive: true }],
    ["a blank prompt with a mask", { promptBlank: true, hasMasks: true }],
  ])("stays on for %s", (_name, change) => {
    expect(generate_disabled({ ...ready, ...change })).toBe(false);
  });
});

describe("generate_messages", () => {
  it.each<[Partial<GenerateFacts>, string[]]>([
    [{ serverReachable: false, accountBlocked: true, galleryFolderSet: false, referencesOverLimit: true, failed: true }, ["serverUnavailable", "noGalleryFolder"]],
    [{ accountBlocked: true, galleryFolderSet: false, referencesOverLimit: true, failed: true }, ["accountRequired", "noGalleryFolder", "error"]],
    [{ referencesOverLimit: true, promptTooLong: true, maskWithoutInstruction: true }, ["referencesNotSupported"]],
    [{ promptTooLong: true, promptOverModelLimit: true }, ["promptTooLong"]],
    [{ promptOverModelLimit: true, maskWithoutInstruction: true }, ["promptOverModelLimit"]],
    [{ maskWithoutInstruction: true, failed: true }, ["maskNeedsInstruction", "error"]],
    [{}, []],
  ])("%j → %j", (change, messages) => {
    expect(generate_messages({ ...ready, ...change })).toEqual(messages);
  });

  it("puts the regional-editing and measuring notes above the estimate", () => {
    expect(generate_notes({ ...ready, modelId: "krea/krea-3", regionalEdit: true, measuringInputs: true })).toEqual([
      "regionalImageRequired",
      "measuringInputs",
    ]);
    expect(generate_notes({ ...ready, measureFailed: true })).toEqual(["measureFailed"]);
  });
});
