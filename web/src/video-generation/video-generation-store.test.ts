import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encode_webp_fitted } from "@/image-generation";
import { usePricingCatalogStore } from "@/pricing";
import { base64ToBytes } from "@/platform/base64";
import { type FakeHandler, installFakeTransport } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { until } from "@/test/until";
import { stubObjectUrls } from "@/test/object-urls";
import type { DurationReader } from "./reference-media";
import { useVideoGenerationStore } from "./video-generation-store";

vi.mock("@/image-generation", () => ({ encode_webp_fitted: vi.fn() }));

const fitted = vi.mocked(encode_webp_fitted);
const png = (name: string) => new File([name], name, { type: "image/png" });
const mp4 = (name: string) => new File(["v"], name, { type: "video/mp4" });
const seconds =
  (each: number): DurationReader =>
  async () =>
    each;

let urls: ReturnType<typeof stubObjectUrls>;
const initial = useVideoGenerationStore.getState();
const store = () => useVideoGenerationStore.getState();

beforeEach(() => {
  urls = stubObjectUrls();
  fitted.mockReset();
  fitted.mockImplementation(async (file) => new File(["w"], `${file.name ?? "image"}.webp`, { type: "image/webp" }));
  useVideoGenerationStore.setState(initial, true);
  usePricingCatalogStore.setState({ models: null });
});

afterEach(() => vi.restoreAllMocks());

describe("the form", () => {
  it("starts on the default model with one empty beat", () => {
    expect(store()).toMatchObject({
      modelId: "gemini-omni-1.1-flash",
      aspectRatio: "16:9",
      durationSeconds: 5,
      resolution: "360p",
      useBeats: false,
      selectedBeatId: null,
      jobs: [],
    });
    expect(store().beats).toEqual([expect.objectContaining({ text: "", weight: 1 })]);
  });

  it("keeps avoid texts trimmed, without empties or repeats", () => {
    for (const text of ["  blur ", "", "   ", "blur", "text overlays"]) store().addAvoid(text);
    expect(store().avoid).toEqual(["blur", "text overlays"]);
    store().removeAvoid("blur");
    expect(store().avoid).toEqual(["text overlays"]);
  });

  it("switching to a model brings duration, ratio and resolution inside its lists", () => {
    store().setModelId("veo-3.1-generate-preview");
    expect(store()).toMatchObject({ durationSeconds: 4, resolution: "720p" });
    store().setResolution("1080p");
    expect(store().durationSeconds).toBe(8);
    store().setModelId("black-forest-labs/flux-3");
    store().setModelParams({ draft: "true" });
    expect(store().resolution).toBe("720p");
    store().setModelId("kwaivgi/kling-v3-video");
    expect(store().resolution).toBe("");
  });

  it("keeps preset choices of the clip and of each beat apart", () => {
    const beatId = store().beats[0]!.id;
    store().togglePreset("dolly", true);
    store().togglePreset("rain", true, beatId);
    store().setPresetAxisOption("rain", "amount", "heavy", beatId);
    expect(store().activePresetSelections()).toEqual([{ presetId: "dolly", axes: {} }]);
    expect(store().beats[0]).toMatchObject({ presetEnabled: { rain: true }, presetAxisSelections: { rain: { amount: ["heavy"] } } });
  });

  it("the session reset revokes every URL and keeps model, ratio and duration", async () => {
    store().setModelId("veo-3.1-generate-preview");
    store().setAspectRatio("9:16");
    store().setDurationSeconds(8);
    store().setPrompt("a marble");
    store().setUseBeats(true);
    store().addBeat();
    await store().setFirstFrame(png("first.png"));
    await store().addReferences("subject", [png("ref.png")]);
    store().beginJob({ id: "job", modelId: "veo-3.1-generate-preview", modelLabel: "Veo 3.1", durationSeconds: 6 });
    store().completeJob("job", mp4("result.mp4"));
    expect(urls.live()).toHaveLength(3);

    store().resetSession();
    expect(urls.live()).toEqual([]);
    expect(store()).toMatchObject({
      modelId: "veo-3.1-generate-preview",
      aspectRatio: "9:16",
      durationSeconds: 8,
      resolution: "720p",
      prompt: "",
      useBeats: false,
      firstFrame: null,
      jobs: [],
      selectedJobId: null,
    });
    expect(store().beats).toHaveLength(1);
    expect(store().references.subject).toEqual([]);
  });
});

describe("frames", () => {
  it("fits a frame to 2,048 pixels and 512,000 bytes and replaces the old one", async () => {
    await store().setFirstFrame(png("one.png"));
    const first = store().firstFrame!;
    expect(fitted).toHaveBeenCalledWith(expect.any(File), 2_048, 512_000);
    await store().setFirstFrame(png("two.png"));
    expect(store().firstFrame?.file.name).toBe("two.png.webp");
    expect(urls.revoked).toContain(first.previewUrl);
  });

  it.each([
    ["first frame", "setFirstFrame", "firstFrame"],
    ["last frame", "setLastFrame", "lastFrame"],
  ] as const)("logs a %s that cannot be fitted and changes nothing", async (name, action, field) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fitted.mockRejectedValueOnce(new Error("bad image"));
    await store()[action](png("broken.png"));
    expect(store()[field]).toBeNull();
    expect(log).toHaveBeenCalledWith(`Failed to resize video ${name}`, expect.any(Error));
  });

  it("refuses a frame on a frames-exclude model while a reference is attached", async () => {
    store().setModelId("bytedance/seedance-2.5");
    await store().addReferences("subject", [png("ref.png")]);
    await store().setFirstFrame(png("first.png"));
    expect(store().firstFrame).toBeNull();
    expect(fitted).toHaveBeenCalledTimes(1);
  });

  it("drops a frame whose encoding ended after a reference was attached", async () => {
    store().setModelId("bytedance/seedance-2.5");
    const slow = deferred<File>();
    fitted.mockImplementationOnce(() => slow.promise);
    const setting = store().setFirstFrame(png("first.png"));
    await store().addReferenceAudios([new File(["a"], "a.mp3")], seconds(5));
    slow.resolve(new File(["w"], "first.webp"));
    await setting;
    expect(store().firstFrame).toBeNull();
    expect(urls.live()).toEqual([]);
  });

  it("swaps the two frames", async () => {
    await store().setFirstFrame(png("a.png"));
    await store().setLastFrame(png("b.png"));
    store().swapFrames();
    expect([store().firstFrame?.file.name, store().lastFrame?.file.name]).toEqual(["b.png.webp", "a.png.webp"]);
  });
});

describe("reference images", () => {
  it("fits each image to 1,024 pixels and logs one that cannot be, adding none", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await store().addReferences("subject", [png("a.png")]);
    expect(fitted).toHaveBeenCalledWith(expect.any(File), 1_024);
    fitted.mockResolvedValueOnce(new File(["w"], "ok.webp")).mockRejectedValueOnce(new Error("bad"));
    await store().addReferences("subject", [png("b.png"), png("c.png")]);
    expect(store().references.subject).toHaveLength(1);
    expect(log).toHaveBeenCalledWith("Failed to resize video reference image", expect.any(Error));
    expect(urls.live()).toHaveLength(1);
  });

  it("adding an image to a frames-exclude model with a first frame changes nothing", async () => {
    store().setModelId("bytedance/seedance-2.5");
    await store().setFirstFrame(png("first.png"));
    await store().addReferences("subject", [png("ref.png")]);
    expect(store().references.subject).toEqual([]);
    expect(urls.live()).toEqual([store().firstFrame!.previewUrl]);
  });

  it.each([
    ["a category other than subject", async () => store().addReferences("style", [png("s.png")])],
    ["a reference video attached", async () => {
      await store().addReferenceVideos([mp4("start.mp4")], seconds(5));
      await store().addReferences("subject", [png("s.png")]);
    }],
    ["a frame set", async () => {
      useVideoGenerationStore.setState({ firstFrame: { id: "f", file: png("f.png"), previewUrl: "blob:frame" } });
      await store().addReferences("subject", [png("s.png")]);
    }],
  ])("an ordered-image model refuses images with %s", async (_name, act) => {
    store().setModelId("black-forest-labs/flux-3");
    await act();
    expect([store().references.subject, store().references.style]).toEqual([[], []]);
  });

  it("refuses a batch that would pass the total and reorders the ordered list", async () => {
    store().setModelId("veo-3.1-generate-preview");
    await store().addReferences("subject", [png("a.png"), png("b.png")]);
    await store().addReferences("subject", [png("c.png"), png("d.png")]);
    expect(store().references.subject.map((image) => image.file.name)).toEqual(["a.png.webp", "b.png.webp"]);
    store().moveOrderedImage(0, 1);
    store().moveOrderedImage(0, 5);
    expect(store().references.subject.map((image) => image.file.name)).toEqual(["b.png.webp", "a.png.webp"]);
  });

  it("references on Veo 3.1 allow only 8 seconds", async () => {
    store().setModelId("veo-3.1-generate-preview");
    await store().addReferences("subject", [png("a.png")]);
    expect(store().durationSeconds).toBe(8);
  });
});

describe("reference media", () => {
  it("a second video over the model's seconds is refused and the list stays", async () => {
    store().setModelId("bytedance/seedance-2.5");
    await store().addReferenceVideos([mp4("a.mp4")], seconds(20));
    const before = store().referenceVideos;
    await expect(store().addReferenceVideos([mp4("b.mp4")], seconds(20))).rejects.toMatchObject({ key: "referenceMedia.limit" });
    expect(store().referenceVideos).toBe(before);
  });

  it("keeps nothing when the model changed while the files were read", async () => {
    store().setModelId("bytedance/seedance-2.5");
    const reading = deferred<number>();
    const adding = store().addReferenceVideos([mp4("a.mp4")], () => reading.promise);
    store().setModelId("black-forest-labs/flux-3");
    reading.resolve(3);
    await adding;
    expect(store().referenceVideos).toEqual([]);
  });

  it("silently refuses media on a frames-exclude model with a frame", async () => {
    store().setModelId("bytedance/seedance-2.5");
    await store().setFirstFrame(png("first.png"));
    const reader = vi.fn(seconds(1));
    await store().addReferenceAudios([new File(["a"], "a.mp3")], reader);
    await store().addReferenceVideos([mp4("a.mp4")], reader);
    expect([store().referenceAudios, store().referenceVideos, reader.mock.calls.length]).toEqual([[], [], 0]);
  });

  it("rejects a .mov with its key", async () => {
    store().setModelId("bytedance/seedance-2.5");
    await expect(store().addReferenceVideos([new File(["v"], "clip.mov")], seconds(1))).rejects.toMatchObject({ key: "referenceMedia.mp4" });
  });
});

describe("jobs", () => {
  const begin = (id: string) => store().beginJob({ id, modelId: "m", modelLabel: "Model", durationSeconds: 5 });

  it("starts a job uploading and keeps download progress until another stage", () => {
    begin("a");
    expect(store().jobs[0]).toMatchObject({ status: "generating", stage: "uploading", resultDownloadProgress: null });
    store().updateJobTransfer("a", "downloading", { transferredBytes: 5, totalBytes: 10 });
    store().updateJobTransfer("a", "downloading");
    expect(store().jobs[0]?.resultDownloadProgress).toEqual({ transferredBytes: 5, totalBytes: 10 });
    store().updateJobTransfer("a", "saving", { transferredBytes: 10, totalBytes: 10 });
    expect(store().jobs[0]).toMatchObject({ stage: "saving", resultDownloadProgress: null });
  });

  it("selects a finished job unless a finished one is already shown", () => {
    begin("a");
    begin("b");
    begin("c");
    store().failJob("a", "Video generation failed.");
    store().selectJob("a");
    store().completeJob("b", mp4("b.mp4"));
    expect(store().selectedJobId).toBe("b");
    store().completeJob("c", mp4("c.mp4"));
    expect(store().selectedJobId).toBe("b");
    expect(store().jobs.map((job) => job.status)).toEqual(["error", "done", "done"]);
  });

  it("dismissing the shown job revokes its URL and shows the newest finished one", () => {
    for (const id of ["a", "b", "c"]) {
      begin(id);
      store().completeJob(id, mp4(`${id}.mp4`));
    }
    begin("d");
    store().selectJob("b");
    const url = store().jobs[1]!.resultUrl!;
    store().dismissJob("b");
    expect(urls.revoked).toEqual([url]);
    expect(store().selectedJobId).toBe("c");
    store().dismissJob("a");
    expect(store().selectedJobId).toBe("c");
    store().dismissJob("c");
    expect(store().selectedJobId).toBeNull();
  });
});

describe("the playback copy of an unsaved result", () => {
  const begin = (id: string) => store().beginJob({ id, modelId: "m", modelLabel: "Model", durationSeconds: 5 });
  const finish = (id: string, text = id) => {
    begin(id);
    store().completeJob(id, new File([text], `${id}.mp4`, { type: "video/mp4" }));
  };
  const copyOf = (id: string) => store().jobs.find((job) => job.id === id)?.playbackPath ?? null;

  // The private temporary folder, in memory; `write` may hold a write back.
  function temporaryFolder(write?: FakeHandler) {
    const files = new Map<string, string>();
    installFakeTransport({
      "plugin:path|resolve_directory": () => "/run/private",
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:fs|write_file": async (args) => {
        await write?.(args);
        const { path, data } = args as { path: string; data: string };
        files.set(path, new TextDecoder().decode(base64ToBytes(data)));
        return null;
      },
      "plugin:fs|remove": (args) => {
        files.delete((args as { path: string }).path);
        return null;
      },
    });
    return files;
  }

  it("writes the result once into the private folder and deletes it with the job", async () => {
    const files = temporaryFolder();
    finish("a", "clip a");
    finish("b", "clip b");
    await Promise.all([store().preparePlayback("a"), store().preparePlayback("a"), store().preparePlayback("b")]);
    expect(copyOf("a")).toMatch(/^\/run\/private\/korvane-play-[0-9a-f-]{36}\.mp4$/);
    expect(new Map(files)).toEqual(
      new Map([
        [copyOf("a"), "clip a"],
        [copyOf("b"), "clip b"],
      ]),
    );
    store().dismissJob("a");
    await until(() => expect([...files.keys()]).toEqual([copyOf("b")]));
    store().resetSession();
    await until(() => expect(files.size).toBe(0));
  });

  it.each([
    ["a saved result", (id: string) => store().setJobResultPath(id, "/gallery/clip.mp4")],
    ["a job still running", () => undefined],
    ["a failed job", (id: string) => store().failJob(id, "Video generation failed.")],
  ])("writes none for %s", async (name, settle) => {
    const files = temporaryFolder();
    if (name === "a job still running") begin("a");
    else finish("a");
    settle("a");
    await store().preparePlayback("a");
    expect(files.size).toBe(0);
    expect(copyOf("a")).toBeNull();
  });

  it.each([
    ["dismissed", () => store().dismissJob("a")],
    ["cleared by a session reset", () => store().resetSession()],
  ])("deletes a copy that lands after its job was %s", async (_name, leave) => {
    const held = deferred<void>();
    const files = temporaryFolder(() => held.promise);
    finish("a");
    const copying = store().preparePlayback("a");
    leave();
    held.resolve();
    await copying;
    await until(() => expect(files.size).toBe(0));
    expect(store().jobs).toEqual([]);
  });
});

describe("beats", () => {
  it("a 3-second clip refuses a fourth beat even where the model allows 6", () => {
    store().setDurationSeconds(3);
    for (let index = 0; index < 5; index += 1) store().addBeat(6);
    expect(store().beats).toHaveLength(3);
  });

  it("gives a new beat the average weight and selects it", () => {
    store().setBeatWeights([3]);
    store().addBeat();
    store().setBeatWeights([3, 1]);
    store().addBeat();
    expect(store().beats.map((beat) => beat.weight)).toEqual([3, 1, 2]);
    expect(store().selectedBeatId).toBe(store().beats[2]!.id);
  });

  it("ignores weights that are not one positive finite number per beat", () => {
    store().addBeat();
    for (const weights of [[1], [1, 0], [1, Number.NaN], [1, Number.POSITIVE_INFINITY], [1, 2, 3]]) store().setBeatWeights(weights);
    expect(store().beats.map((beat) => beat.weight)).toEqual([1, 1]);
  });

  it("keeps the last beat and clears the selection of a removed one", () => {
    store().addBeat();
    const [first, second] = store().beats;
    store().removeBeat(second!.id);
    expect(store().selectedBeatId).toBeNull();
    store().removeBeat(first!.id);
    expect(store().beats.map((beat) => beat.id)).toEqual([first!.id]);
  });

  it("moves boundaries and lengths with the model's step", () => {
    store().setModelId("kwaivgi/kling-v3-video");
    store().setDurationSeconds(10);
    store().addBeat();
    store().addBeat();
    store().setBeatBoundary(0, 9.6);
    expect(store().beats.map((beat) => beat.weight)).toEqual([5, 1, 4]);
    store().setBeatDuration(2, 2);
    expect(store().beats.map((beat) => beat.weight)).toEqual([5, 3, 2]);
  });

  it("reorders beats and ignores indexes out of range", () => {
    store().addBeat();
    store().updateBeat(store().beats[0]!.id, "first");
    store().moveBeat(0, 1);
    store().moveBeat(0, 2);
    expect(store().beats.map((beat) => beat.text)).toEqual(["", "first"]);
  });
});
