import { describe, expect, it, vi } from "vitest";
import { video_capabilities } from "./models";
import { type DurationReader, ReferenceMediaError, check_reference_media, reference_media_problem } from "./reference-media";

const file = (name: string, size = 1_000) => {
  const made = new File(["x"], name);
  Object.defineProperty(made, "size", { value: size });
  return made;
};

const lengths = (seconds: Record<string, number>): DurationReader =>
  vi.fn(async (entry: File) => {
    const value = seconds[entry.name];
    if (value === undefined) throw new Error("no metadata");
    return value;
  });

const outcome = (promise: Promise<void>) =>
  promise.then(
    () => "ok",
    (error: unknown) => (error instanceof ReferenceMediaError ? error.key : `other: ${String(error)}`),
  );

describe("check_reference_media", () => {
  const reader = lengths({ "a.mp4": 10, "b.MP4": 8, "c.mp4": 6, "song.mp3": 20 });
  const video = { maxCount: 2, maxTotalSeconds: 15 };

  it.each([
    ["one video within every limit", [file("a.mp4")], "video", video, "ok"],
    ["an upper-case extension", [file("b.MP4")], "video", video, "ok"],
    ["more files than allowed", [file("a.mp4"), file("b.MP4"), file("c.mp4")], "video", video, "referenceMedia.limit"],
    ["a model allowing none", [file("a.mp4")], "video", { maxCount: 0, maxTotalSeconds: 0 }, "referenceMedia.limit"],
    ["a .mov file", [file("a.mp4"), file("clip.mov")], "video", video, "referenceMedia.mp4"],
    ["a video over the per-file default", [file("a.mp4", 104_857_601)], "video", video, "referenceMedia.limit"],
    ["a video over the model's per-file limit", [file("a.mp4", 2_000)], "video", { ...video, maxBytesPerFile: 1_999 }, "referenceMedia.limit"],
    ["videos together over 200 MiB", [file("a.mp4", 104_857_600), file("c.mp4", 104_857_600)], "video", { ...video, maxBytesPerFile: 209_715_200 }, "referenceMedia.limit"],
    ["an audio over 6 MiB", [file("song.mp3", 6_291_457)], "audio", { maxCount: 3, maxTotalSeconds: 30 }, "referenceMedia.limit"],
    ["audios together over 14 MiB", [file("song.mp3", 6_000_000), file("song.mp3", 6_000_000), file("song.mp3", 3_000_000)], "audio", { maxCount: 3, maxTotalSeconds: 0 }, "referenceMedia.limit"],
    ["an audio needs no .mp4 name", [file("song.mp3")], "audio", { maxCount: 1, maxTotalSeconds: 30 }, "ok"],
    ["a file without readable metadata", [file("a.mp4"), file("broken.mp4")], "video", video, "referenceMedia.unreadable"],
    ["together over the model's seconds", [file("a.mp4"), file("c.mp4")], "video", video, "referenceMedia.limit"],
    ["no seconds limit", [file("a.mp4"), file("c.mp4")], "video", { maxCount: 2, maxTotalSeconds: 0 }, "ok"],
  ] as const)("%s", async (_name, files, kind, limits, expected) => {
    expect(await outcome(check_reference_media(files, kind, limits, reader))).toBe(expected);
  });

  it("does not read durations of a list already refused by its sizes", async () => {
    const counting = lengths({ "a.mp4": 1 });
    await outcome(check_reference_media([file("a.mp4", 104_857_601)], "video", video, counting));
    expect(counting).not.toHaveBeenCalled();
  });
});

describe("reference_media_problem", () => {
  const image = { id: "i" };
  const empty = { firstFrame: null, lastFrame: null, references: { subject: [], character: [], style: [] }, referenceVideos: [], referenceAudios: [] };
  const flux = video_capabilities(null, "black-forest-labs/flux-3");
  const seedance = video_capabilities(null, "bytedance/seedance-2.5");
  const veo = video_capabilities(null, "veo-3.1-generate-preview");

  it.each([
    ["nothing attached", veo, empty, null],
    ["an ordered-image model with a video and images", flux, { ...empty, references: { subject: [image] }, referenceVideos: [image] }, "orderedFrames.exclusive"],
    ["an ordered-image model with a video and a frame (checked before the frames)", flux, { ...empty, firstFrame: image, referenceVideos: [image] }, "orderedFrames.exclusive"],
    ["a frames-exclude model with a frame and an audio", seedance, { ...empty, firstFrame: image, referenceAudios: [image] }, "referenceMedia.exclusive"],
    ["a first frame on a model without image input", flux, { ...empty, firstFrame: image }, "referenceMedia.frames"],
    ["a last frame without a first frame", veo, { ...empty, lastFrame: image }, "referenceMedia.frames"],
    ["both frames on a model taking both", veo, { ...empty, firstFrame: image, lastFrame: image }, null],
    ["a reference video on a model without videos", veo, { ...empty, referenceVideos: [image] }, "referenceMedia.unsupported"],
    ["audios with nothing to see", seedance, { ...empty, referenceAudios: [image] }, "referenceMedia.needsVisual"],
    ["audios beside a video", seedance, { ...empty, referenceAudios: [image], referenceVideos: [image] }, null],
  ] as const)("%s", (_name, capabilities, form, expected) => {
    expect(reference_media_problem(form, capabilities)).toBe(expected);
  });
});
