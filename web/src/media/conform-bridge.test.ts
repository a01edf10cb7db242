// The conform and extension bridges against the fake transport: the commands and argument
// records they send, what they answer, and the files they leave behind.

import { afterEach, describe, expect, it, vi } from "vitest";
import { GenerationError, is_final_generation_error } from "@/generation";
import type { ConformPlan } from "@/platform/commands";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { SCALED_AND_TRIMMED_PLAN } from "@/test/conform-plans";
import {
  cancel_conform,
  conform_plan_summary,
  discard_conformed,
  listen_conform_progress,
  request_conform_plan,
  start_conform,
} from "./conform-bridge";
import { assemble_extension, discard_extension, is_final_extension_error, prepare_extension } from "./extension-bridge";

afterEach(() => vi.restoreAllMocks());

describe("the commands and their argument keys", () => {
  const table: [string, () => Promise<unknown>, string, unknown][] = [
    ["plan with limits", () => request_conform_plan("/c/a.mp4", 720, 10), "plan_video_conform", { sourcePath: "/c/a.mp4", maxHeight: 720, maxSeconds: 10 }],
    ["plan without limits", () => request_conform_plan("/c/a.mp4", null, null), "plan_video_conform", { sourcePath: "/c/a.mp4", maxHeight: null, maxSeconds: null }],
    ["conform", () => start_conform("/c/a.mov", 720, 37.01), "conform_video", { sourcePath: "/c/a.mov", maxHeight: 720, maxSeconds: 37.01 }],
    ["cancel", () => cancel_conform(), "cancel_video_conform", undefined],
    ["discard a copy", () => discard_conformed("/tmp/k/conform-1.mp4"), "discard_conformed_video", { path: "/tmp/k/conform-1.mp4" }],
    ["prepare", () => prepare_extension("/c/a.mp4", "job-1", 5), "prepare_video_extension", { source: "/c/a.mp4", jobId: "job-1", addedSeconds: 5 }],
    ["discard a job", () => discard_extension("job-1"), "discard_video_extension", { jobId: "job-1" }],
  ];
  it.each(table)("%s", async (_name, call, cmd, args) => {
    const fake = installFakeTransport({ [cmd]: () => "answer" });
    await call();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, args]]);
  });

  it("answers what the native side answers", async () => {
    const video = { path: "/tmp/k/conform-1.mp4", width: 1280, height: 720, seconds: 10, frames: 250 };
    installFakeTransport({ conform_video: () => video, prepare_video_extension: () => "/data/video-extension/job-1/tail.mp4" });
    expect(await start_conform("/c/a.mp4")).toEqual(video);
    expect(await prepare_extension("/c/a.mp4", "job-1", 5)).toBe("/data/video-extension/job-1/tail.mp4");
  });
});

describe("failures that are only logged or ignored", () => {
  it("discard_conformed never rejects and logs", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    installFakeTransport({ discard_conformed_video: () => Promise.reject("processing_failed") });
    await expect(discard_conformed("/tmp/k/conform-1.mp4")).resolves.toBeUndefined();
    expect(warnings).toHaveBeenCalledWith("Could not discard the conformed upload", "processing_failed");
  });

  it("discard_extension ignores errors", async () => {
    installFakeTransport({ discard_video_extension: () => Promise.reject("EXTEND_ID") });
    await expect(discard_extension("bad id")).resolves.toBeUndefined();
  });

  it("a failed conform rejects with the native text", async () => {
    installFakeTransport({ conform_video: () => Promise.reject("cancelled") });
    await expect(start_conform("/c/a.mp4")).rejects.toBe("cancelled");
  });
});

describe("progress", () => {
  it("passes each payload and resolves to an unsubscribe", async () => {
    const fake = installFakeTransport();
    const seen: unknown[] = [];
    const unsubscribe = await listen_conform_progress((progress) => seen.push(progress));
    const payload = { fraction: 0.42, seconds_done: 4.2, seconds_total: 10 };
    fake.emitEvent("video-conform:progress", payload);
    fake.emitEvent("video-other:progress", { fraction: 1 });
    unsubscribe();
    fake.emitEvent("video-conform:progress", { fraction: 0.9, seconds_done: 9, seconds_total: 10 });
    expect(seen).toEqual([payload]);
  });
});

describe("conform_plan_summary", () => {
  const base = SCALED_AND_TRIMMED_PLAN;
  it.each<[string, Partial<ConformPlan>, string]>([
    ["scaled and trimmed", {}, "1920×1080 · 12.0s → 1280×720 · 10.0s"],
    ["only trimmed", { source_width: 1280, source_height: 720, needs_scaling: false }, "1280×720 · 12.0s → 1280×720 · 10.0s"],
    [
      "a .mov that only needs transcoding",
      { source_width: 1280, source_height: 720, source_seconds: 8.04, target_seconds: 8.04, needs_scaling: false, needs_trimming: false, needs_transcoding: true },
      "1280×720 · 8.0s",
    ],
    ["already conforming", { already_conforms: true, needs_scaling: false, needs_trimming: false }, "1920×1080 · 12.0s"],
  ])("%s", (_name, overrides, text) => {
    expect(conform_plan_summary({ ...base, ...overrides })).toBe(text);
  });
});

describe("assemble_extension", () => {
  const tempFolder = "/tmp/korvane-private";
  const harness = (assemble: () => unknown, remove: () => unknown = () => null) => {
    const written: string[] = [];
    const removed: string[] = [];
    const fake = installFakeTransport({
      "plugin:path|resolve_directory": () => tempFolder,
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:fs|write_file": (args) => {
        written.push((args as { path: string }).path);
        return null;
      },
      "plugin:fs|read_file": () => "AQID",
      "plugin:fs|remove": (args) => {
        removed.push((args as { path: string }).path);
        return remove();
      },
      assemble_video_extension: assemble,
    });
    return { fake, written, removed };
  };

  it("writes the provider's file to the private temporary folder, assembles and reads the result back", async () => {
    const { fake, written, removed } = harness(() => "/data/video-extension/job-1/assembled.mp4");
    const file = await assemble_extension("job-1", new Blob([new Uint8Array([1])]));
    expect(written).toHaveLength(1);
    expect(written[0]).toMatch(/^\/tmp\/korvane-private\/korvane-edit-[0-9a-f-]{36}\.mp4$/);
    expect(fake.callsTo("assemble_video_extension")[0]!.args).toEqual({ jobId: "job-1", providerPath: written[0] });
    expect(fake.callsTo("plugin:fs|read_file")[0]!.args).toMatchObject({ path: "/data/video-extension/job-1/assembled.mp4" });
    expect(file.size).toBe(3);
    expect(removed).toEqual(written);
  });

  it.each<[string, unknown, boolean]>([
    ["an extension code", "EXTEND_RESULT_LENGTH", true],
    ["a source that changed", "EXTEND_SOURCE_CHANGED", true],
    ["a system error", "No space left on device (os error 28)", false],
  ])("removes the temporary file when assembling fails with %s", async (_name, failure, final) => {
    const { written, removed } = harness(() => Promise.reject(failure));
    const error = await assemble_extension("job-1", new Blob([new Uint8Array([1])])).catch((e: unknown) => e);
    expect(removed).toEqual(written);
    expect(is_final_generation_error(error)).toBe(final);
    if (final) expect(error).toEqual(new GenerationError(failure as string, { code: failure as string }));
  });

  it("ignores a failed removal", async () => {
    const { removed } = harness(
      () => "/data/video-extension/job-1/assembled.mp4",
      () => Promise.reject("Permission denied (os error 13)"),
    );
    await expect(assemble_extension("job-1", new Blob([]))).resolves.toBeInstanceOf(File);
    expect(removed).toHaveLength(1);
  });

  it.each<[unknown, boolean]>([
    ["EXTEND_FORMAT", true],
    ["EXTEND_AUDIO", true],
    [new GenerationError("EXTEND_RESULT_LENGTH", { code: "EXTEND_RESULT_LENGTH" }), true],
    [new GenerationError("job failed", { code: "provider_error" }), false],
    ["Interrupted", false],
    [new Error("EXTEND_LIMIT"), false],
  ])("is_final_extension_error(%j) is %j", (error, final) => {
    expect(is_final_extension_error(error)).toBe(final);
  });
});
