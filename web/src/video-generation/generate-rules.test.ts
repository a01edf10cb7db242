import { describe, expect, it } from "vitest";
import { type VideoGenerateFacts, needs_confirmation, video_generate_disabled, video_generate_message } from "./generate-rules";

const beat = (text: string) => ({ start: 0, end: 1, text, presets: [] });

const ready: VideoGenerateFacts = {
  problem: null,
  estimate: 40,
  promptBlank: false,
  useBeats: false,
  beats: null,
  maxBeats: null,
  presetActive: false,
  galleryFolderSet: true,
  running: 0,
  promptTooLong: false,
  promptOverModelLimit: false,
  referencesOverLimit: false,
  accountBlocked: false,
  serverReachable: true,
};

describe("video_generate_disabled", () => {
  it.each<[string, Partial<VideoGenerateFacts>, boolean]>([
    ["a ready form", {}, false],
    ["a reference-media problem", { problem: "referenceMedia.frames" }, true],
    ["no estimate", { estimate: null }, true],
    ["a blank prompt", { promptBlank: true }, true],
    ["a blank prompt with a preset on", { promptBlank: true, presetActive: true }, false],
    ["beats on with every beat blank", { useBeats: true, beats: [], promptBlank: true }, true],
    ["beats on with one written beat", { useBeats: true, beats: [beat("go")], promptBlank: true }, false],
    ["beats on ignore the prompt's length", { useBeats: true, beats: [beat("go")], promptTooLong: true }, false],
    ["no gallery folder", { galleryFolderSet: false }, true],
    ["two jobs running", { running: 2 }, false],
    ["three jobs running", { running: 3 }, true],
    ["a prompt over 7,680 bytes", { promptTooLong: true }, true],
    ["a prompt over the model's budget", { promptOverModelLimit: true }, true],
    ["beats whose JSON passes 7,680 bytes", { useBeats: true, beats: [beat("x".repeat(7_700))] }, true],
    ["more written beats than the model takes", { useBeats: true, beats: [beat("a"), beat("b"), beat("c")], maxBeats: 2 }, true],
    ["references over the model's limits", { referencesOverLimit: true }, true],
    ["an account needed", { accountBlocked: true }, true],
    ["the server unreachable", { serverReachable: false }, true],
  ])("%s", (_name, change, expected) => {
    expect(video_generate_disabled({ ...ready, ...change })).toBe(expected);
  });
});

describe("video_generate_message", () => {
  it.each<[string, Partial<VideoGenerateFacts>, string | null]>([
    ["none on a ready form", {}, null],
    ["the server before everything", { serverReachable: false, accountBlocked: true, promptTooLong: true }, "serverUnavailable"],
    ["the account before the form", { accountBlocked: true, referencesOverLimit: true }, "accountRequired"],
    ["references before the shot list", { referencesOverLimit: true, useBeats: true, beats: [beat("a"), beat("b")], maxBeats: 1 }, "referencesNotSupported"],
    ["the shot list", { useBeats: true, beats: [beat("a"), beat("b")], maxBeats: 1 }, "shotListTooLong"],
    ["the prompt's bytes before the model's budget", { promptTooLong: true, promptOverModelLimit: true }, "promptTooLong"],
    ["the model's budget", { promptOverModelLimit: true }, "promptOverModelLimit"],
  ])("%s", (_name, change, expected) => {
    expect(video_generate_message({ ...ready, ...change })).toBe(expected);
  });
});

it("asks for confirmation only above 150 credits", () => {
  expect([null, 0, 150, 151].map(needs_confirmation)).toEqual([false, false, false, true]);
});
