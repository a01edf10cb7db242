import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import type { PricingModel } from "@/pricing";
import { estimate_extension_credits } from "./extension-credits";
import { VIDEO_FILE_EXTENSIONS, describe_video_file, pick_video_file, read_video_file, video_file_name, write_provider_result_temp } from "./video-files";

describe("video files", () => {
  it.each([
    ["/home/u/clips/a.mov", "a.mov"],
    ["C:\\Users\\u\\b.mp4", "b.mp4"],
    ["/home/u/clips/", "video.mp4"],
    ["", "video.mp4"],
  ])("names %s %s", (path, name) => {
    expect(video_file_name(path)).toBe(name);
  });

  it("picks one video with the video filter first, then all files, and describes it by its size", async () => {
    const fake = installFakeTransport({
      "plugin:dialog|open": () => "/clips/take.mkv",
      "plugin:fs|stat": () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 1234, mtime: null }),
    });
    expect(await pick_video_file("Videos", "All files")).toEqual({ path: "/clips/take.mkv", name: "take.mkv", bytes: 1234 });
    expect(fake.callsTo("plugin:dialog|open")[0].args).toEqual({
      options: { multiple: false, directory: false, filters: [{ name: "Videos", extensions: [...VIDEO_FILE_EXTENSIONS] }, { name: "All files", extensions: ["*"] }] },
    });
    expect(VIDEO_FILE_EXTENSIONS).toHaveLength(16);
    installFakeTransport({ "plugin:dialog|open": () => null });
    expect(await pick_video_file("Videos", "All files")).toBeNull();
    installFakeTransport({ "plugin:fs|stat": () => Promise.reject("No such file or directory (os error 2)") });
    await expect(describe_video_file("/gone.mp4")).rejects.toBe("No such file or directory (os error 2)");
  });

  it("reads a video as MP4 and writes the provider's file into the private temporary folder", async () => {
    const writes: unknown[] = [];
    installFakeTransport({
      "plugin:fs|read_file": () => "AQID",
      "plugin:path|resolve_directory": () => "/tmp/korvane-private",
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:fs|write_file": (args) => {
        writes.push(args);
        return null;
      },
    });
    const file = await read_video_file("/clips/a.mp4");
    expect([file.name, file.type, file.size]).toEqual(["a.mp4", "video/mp4", 3]);
    const path = await write_provider_result_temp(new Blob([new Uint8Array([9, 9])]));
    expect(path).toMatch(/^\/tmp\/korvane-private\/korvane-edit-[0-9a-f-]{36}\.mp4$/);
    expect(writes).toEqual([{ path, data: "CQk=" }]);
  });
});

describe("estimate_extension_credits", () => {
  const model = (operations: PricingModel["operations"]): PricingModel => ({
    id: "gemini-omni-1.1-flash", displayName: "Omni", modality: "video", featured: false, isNew: false, capabilities: null, operations,
  });
  const priced = [model({ extend: { baseCredits: 10, durationMultipliers: { "3": 1, "5": 1.55, "10": 3 } } })];
  it.each([
    [priced, "gemini-omni-1.1-flash", 5, 16],
    [priced, "gemini-omni-1.1-flash", 10, 30],
    [priced, "gemini-omni-1.1-flash", 4, null],
    [priced, "gemini-omni-1.1-flash", 2, null],
    [priced, "gemini-omni-1.1-flash", 11, null],
    [priced, "gemini-omni-1.1-flash", 3.5, null],
    [priced, "other-model", 5, null],
    [null, "gemini-omni-1.1-flash", 5, null],
    [[model({})], "gemini-omni-1.1-flash", 5, null],
    [[model({ extend: { baseCredits: Number.NaN, durationMultipliers: { "5": 1 } } })], "gemini-omni-1.1-flash", 5, null],
  ])("%#: %s s → %s credits", (models, id, seconds, credits) => {
    expect(estimate_extension_credits(models, id, seconds)).toBe(credits);
  });
});
