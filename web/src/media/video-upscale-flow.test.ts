// The choose and run steps of the video upscale view against a fake job client: the file
// dialog, the file reads, the job runner and the save answer what each test scripts; the
// pending-jobs, activity, notification and navigation stores are the real ones, and the
// native measuring and gallery check go through the fake transport.

import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import type { JobResult, VideoEditFormValues } from "@/generation";
import { GenerationError, UnreadableResultError, useActivityStore, usePendingJobsStore } from "@/generation";
import { applyLanguage, i18n, loadVideoStrings } from "@/i18n";
import { useNotificationStore } from "@/notifications";
import type { ConformPlan } from "@/platform/commands";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useNavigationStore } from "@/state/navigation-store";
import { conforming_plan } from "@/test/conform-plans";
import { type Deferred, deferred } from "@/test/deferred";
import type { UpscaleSource } from "./video-upscale";
import { INITIAL_VIDEO_UPSCALE, useVideoUpscaleStore } from "./video-upscale-store";

interface FileFacts {
  path: string;
  name: string;
  bytes: number;
}

const client = vi.hoisted(() => ({
  picked: null as FileFacts | null,
  files: new Map<string, FileFacts>(),
  runs: [] as { jobId: string; values: VideoEditFormValues; pendingAtSubmit: number }[],
  run: null as null | ((jobId: string) => Promise<JobResult>),
  saves: [] as { folder: string; name: string; metadata: Record<string, unknown> }[],
  save: null as null | (() => Promise<string>),
  read: null as null | (() => Promise<File>),
}));

vi.mock("@/generation", async (original) => {
  const real = await original<typeof import("@/generation")>();
  return {
    ...real,
    pick_video_file: async () => client.picked,
    describe_video_file: async (path: string) => {
      const file = client.files.get(path);
      if (!file) throw new Error(`No such file or directory (os error 2)`);
      return file;
    },
    read_video_file: async (path: string) =>
      client.read ? client.read() : new File([new Uint8Array(client.files.get(path)?.bytes ?? 0)], "clip.mp4"),
    run_video_edit_job: async (jobId: string, values: VideoEditFormValues, added: number | undefined, callbacks: { onStage?: (s: string) => void }) => {
      expect(added).toBeUndefined();
      client.runs.push({ jobId, values, pendingAtSubmit: real.usePendingJobsStore.getState().jobs.length });
      callbacks.onStage?.("uploading");
      if (client.run) return client.run(jobId);
      return { file: new File([new Uint8Array(8)], "result.mp4", { type: "video/mp4" }), interactionId: "interaction-1" };
    },
    save_video_result: async (folder: string, file: File, metadata: Record<string, unknown>) => {
      client.saves.push({ folder, name: file.name, metadata });
      return client.save ? client.save() : `${folder}/20260101-120000000.mp4`;
    },
  };
});

const { choose_upscale_source, run_video_upscale, same_upscale_source } = await import("./video-upscale-flow");

const CLIP: UpscaleSource = { path: "/clips/clip.mp4", name: "clip.mp4", bytes: 1_234_567, width: 640, height: 360, seconds: 4 };
const plan = conforming_plan;

let transport: FakeTransport;
let plans: Map<string, ConformPlan | string>;
let refreshes: { busyAtRefresh: boolean }[];
const video = (key: string) => i18n.t(key, { ns: "video" });

beforeAll(async () => {
  await applyLanguage("en");
  await loadVideoStrings("en");
});

beforeEach(() => {
  plans = new Map([[CLIP.path, plan(CLIP.width, CLIP.height, CLIP.seconds)]]);
  transport = installFakeTransport({
    plan_video_conform: (args) => {
      const answer = plans.get((args as { sourcePath: string }).sourcePath);
      if (answer === undefined || typeof answer === "string") throw answer ?? "processing_failed";
      return answer;
    },
    validate_gallery_folder: () => null,
  });
  client.picked = null;
  client.files = new Map([[CLIP.path, { path: CLIP.path, name: CLIP.name, bytes: CLIP.bytes }]]);
  client.runs = [];
  client.run = null;
  client.saves = [];
  client.save = null;
  client.read = null;
  useVideoUpscaleStore.getState().reset();
  usePendingJobsStore.setState({ jobs: [] });
  useActivityStore.setState({ entries: [] });
  useNotificationStore.setState({ notifications: [] });
  useNavigationStore.setState({ activeView: "video-upscale", galleryTargetPath: null });
  refreshes = [];
  useAccountStore.setState({
    refreshCredits: async () => {
      refreshes.push({ busyAtRefresh: useVideoUpscaleStore.getState().busy });
    },
  });
});

const request = (over: Partial<Parameters<typeof run_video_upscale>[0]> = {}) => ({
  modelId: "flux-video-upscale",
  params: { scale: "2" },
  prompt: "",
  source: CLIP,
  galleryFolder: "/gallery",
  ...over,
});

const entry = () => useActivityStore.getState().entries[0];
const upscale = () => useVideoUpscaleStore.getState();

describe("an upscale run", () => {
  it("sends the clip as chosen, saves the result and settles the job", async () => {
    const stages: string[] = [];
    const unsubscribe = useVideoUpscaleStore.subscribe((s, before) => {
      if (s.stage !== before.stage) stages.push(s.stage);
    });
    await run_video_upscale(request());
    unsubscribe();

    expect(client.runs).toHaveLength(1);
    const [{ values, pendingAtSubmit, jobId }] = client.runs;
    expect(pendingAtSubmit).toBe(1);
    expect(values.model).toBe("flux-video-upscale");
    expect(values.params).toEqual({ scale: "2" });
    expect(values.inputVideo?.size).toBe(CLIP.bytes);
    expect(values.previousInteractionId).toBeUndefined();
    expect(transport.callsTo("plan_video_conform").map((c) => c.args)).toEqual([
      { sourcePath: CLIP.path, maxHeight: null, maxSeconds: null },
    ]);

    expect(client.saves).toHaveLength(1);
    expect(client.saves[0].folder).toBe("/gallery");
    expect(client.saves[0].metadata).toMatchObject({ modality: "video", model: "flux-video-upscale", prompt: "" });
    expect(client.saves[0].metadata.parameters).toEqual({ aspectRatio: "", durationSeconds: CLIP.seconds });
    expect(stages).toEqual(["uploading", "saving"]);

    expect(upscale()).toMatchObject({ resultPath: "/gallery/20260101-120000000.mp4", resultSource: CLIP.path, busy: false, error: null });
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(entry()).toMatchObject({ id: jobId, operation: "video-upscale", status: "completed", saveState: "saved" });
    expect(useNotificationStore.getState().notifications).toEqual([expect.objectContaining({ kind: "video", saveState: "saved" })]);
    expect(refreshes).toEqual([{ busyAtRefresh: false }]);
  });

  it.each([
    ["precise mode sends no prompt", "flux-video-upscale", { creativity: "0" }, "  a harbour at dawn  ", ""],
    ["creative mode sends the prompt trimmed", "flux-video-upscale", { creativity: "1" }, "  a harbour at dawn  ", "a harbour at dawn"],
    ["another model has no creative mode", "other-upscale", { creativity: "1" }, "a harbour", ""],
  ])("%s", async (_case, modelId, params, prompt, sent) => {
    await run_video_upscale(request({ modelId, params, prompt }));
    expect(client.runs[0].values.prompt).toBe(sent);
    expect(client.saves[0].metadata.prompt).toBe(sent);
  });

  it.each([
    ["more bytes", { bytes: CLIP.bytes + 1 }, undefined],
    ["another width", undefined, plan(642, 360, 4)],
    ["another height", undefined, plan(640, 362, 4)],
    ["a length 0.0011 s longer", undefined, plan(640, 360, 4.0011)],
  ])("refuses a source measured again with %s before anything is read or sent", async (_case, file, newPlan) => {
    if (file) client.files.set(CLIP.path, { path: CLIP.path, name: CLIP.name, bytes: file.bytes });
    if (newPlan) plans.set(CLIP.path, newPlan);
    client.read = () => Promise.reject(new Error("the file was read"));
    await run_video_upscale(request());

    expect(upscale().error).toBe(video("upscale.sourceChanged"));
    expect(upscale().error).toBe("The source changed. Select it again to refresh the quote.");
    expect(client.runs).toEqual([]);
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(entry()).toMatchObject({ status: "failed", error: video("upscale.sourceChanged") });
  });

  it("takes a length within 0.001 s as the same source", async () => {
    plans.set(CLIP.path, plan(640, 360, 4.0009));
    await run_video_upscale(request());
    expect(client.runs).toHaveLength(1);
    expect(same_upscale_source(CLIP, { ...CLIP, seconds: 3.9991 })).toBe(true);
  });

  it.each([
    // [case, what fails, submitted, kept for recovery]
    ["a source deleted before the run", () => client.files.delete(CLIP.path), false, false],
    ["an unmeasurable source", () => plans.set(CLIP.path, "processing_failed"), false, false],
    ["a final job error", () => (client.run = () => Promise.reject(new GenerationError("The provider refused this clip.", { status: 400 }))), true, false],
    ["a failed job", () => (client.run = () => Promise.reject(new GenerationError("generation failed"))), true, false],
    ["a server error", () => (client.run = () => Promise.reject(new GenerationError("Service unavailable", { status: 503 }))), true, true],
    ["a lost connection", () => (client.run = () => Promise.reject(new TypeError("Load failed"))), true, true],
    ["a failed save", () => (client.save = () => Promise.reject(new Error("disk full"))), true, true],
  ])("after %s, forgets or keeps the job as it was submitted and final", async (_case, fail, submitted, kept) => {
    fail();
    await run_video_upscale(request());
    expect(client.runs.length > 0).toBe(submitted);
    expect(usePendingJobsStore.getState().jobs.length).toBe(kept ? 1 : 0);
    expect(entry().status).toBe(kept ? "recovering" : "failed");
    expect(upscale().error).toBeTruthy();
    expect(upscale().busy).toBe(false);
    expect(upscale().resultPath).toBeNull();
    expect(refreshes).toEqual([{ busyAtRefresh: false }]);
  });

  it("shows the failure's own text, or the view's when it has none", async () => {
    client.run = () => Promise.reject(new GenerationError("The provider refused this clip.", { status: 400 }));
    await run_video_upscale(request());
    expect(upscale().error).toBe("The provider refused this clip.");
    expect(entry().error).toBe("The provider refused this clip.");

    client.run = () => Promise.reject(new GenerationError("", { status: 400 }));
    await run_video_upscale(request());
    expect(upscale().error).toBe("Video generation failed.");

    // A result that is no video: the view's text, and the job waits for recovery.
    client.run = () => Promise.reject(new UnreadableResultError(new Error("video result: not a video")));
    await run_video_upscale(request());
    expect(upscale().error).toBe("Video generation failed.");
    expect(useActivityStore.getState().entries.at(-1)?.status).toBe("recovering");
  });

  it("stops writing into the view's store once the workspace is reset, while the job still ends", async () => {
    const job: Deferred<JobResult> = deferred();
    client.run = () => job.promise;
    const running = run_video_upscale(request());
    await vi.waitFor(() => expect(client.runs).toHaveLength(1));
    expect(upscale().busy).toBe(true);

    useVideoUpscaleStore.getState().reset();
    useNavigationStore.getState().bumpSessionResetEpoch();
    job.resolve({ file: new File([new Uint8Array(8)], "result.mp4"), interactionId: "" });
    await running;

    expect(upscale()).toEqual(expect.objectContaining({ ...INITIAL_VIDEO_UPSCALE }));
    expect(client.saves).toHaveLength(1);
    expect(entry().status).toBe("completed");
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
  });

  it("does not submit a clip whose reading outlived a reset", async () => {
    const read: Deferred<File> = deferred();
    client.read = () => read.promise;
    const running = run_video_upscale(request());
    await vi.waitFor(() => expect(transport.callsTo("plan_video_conform")).toHaveLength(1));
    useNavigationStore.getState().bumpSessionResetEpoch();
    read.resolve(new File([new Uint8Array(4)], "clip.mp4"));
    await running;
    expect(client.runs).toEqual([]);
    expect(entry()).toMatchObject({ status: "failed", error: video("upscale.sourceChanged") });
    expect(upscale().error).toBeNull();
  });

  it("opens the view while it shows the result, else the gallery at the saved file", async () => {
    await run_video_upscale(request());
    const saved = upscale().resultPath as string;
    const { viewResult } = entry();
    const notice = useNotificationStore.getState().notifications[0].viewResult;

    useNavigationStore.setState({ activeView: "settings" });
    viewResult?.();
    expect(useNavigationStore.getState().activeView).toBe("video-upscale");

    useVideoUpscaleStore.getState().set({ resultPath: "/gallery/another.mp4" });
    notice();
    expect(useNavigationStore.getState()).toMatchObject({ activeView: "gallery", galleryTargetPath: saved });

    useVideoUpscaleStore.getState().set({ resultPath: saved });
    useNavigationStore.setState({ activeView: "settings", galleryTargetPath: null });
    useNavigationStore.getState().bumpSessionResetEpoch();
    viewResult?.();
    expect(useNavigationStore.getState()).toMatchObject({ activeView: "gallery", galleryTargetPath: saved });
  });
});

describe("choosing a source", () => {
  const picked = (path: string, bytes = 2_000_000) => {
    const name = path.split("/").pop() as string;
    client.picked = { path, name, bytes };
    client.files.set(path, { path, name, bytes });
  };

  it("measures the chosen MP4 without limits and clears the last result", async () => {
    useVideoUpscaleStore.getState().set({ resultPath: "/gallery/old.mp4", resultSource: "/clips/old.mp4", error: "old" });
    picked("/clips/Holiday.MP4");
    plans.set("/clips/Holiday.MP4", plan(1080, 1920, 7.25));
    await expect(choose_upscale_source()).resolves.toBe(true);
    expect(transport.callsTo("plan_video_conform").map((c) => c.args)).toEqual([
      { sourcePath: "/clips/Holiday.MP4", maxHeight: null, maxSeconds: null },
    ]);
    expect(upscale()).toMatchObject({
      source: { path: "/clips/Holiday.MP4", name: "Holiday.MP4", bytes: 2_000_000, width: 1080, height: 1920, seconds: 7.25 },
      resultPath: null,
      resultSource: null,
      error: null,
    });
  });

  it.each([
    ["nothing chosen", () => undefined, null],
    ["a name not ending in .mp4", () => picked("/clips/clip.mov"), "Choose an MP4 video. Export other formats to MP4 first."],
    // The planner's code is no text for the user.
    ["a file the planner cannot open", () => (picked("/clips/broken.mp4"), plans.set("/clips/broken.mp4", "processing_failed")), "Video generation failed."],
    ["a planner that is busy", () => (picked("/clips/busy.mp4"), plans.set("/clips/busy.mp4", "busy")), "This is already in progress."],
  ])("keeps the source after %s", async (_case, arrange, error) => {
    useVideoUpscaleStore.getState().set({ source: CLIP });
    arrange();
    await expect(choose_upscale_source()).resolves.toBe(false);
    expect(upscale().source).toEqual(CLIP);
    expect(upscale().error).toBe(error);
  });

  it.each([
    ["a reset", () => useNavigationStore.getState().bumpSessionResetEpoch()],
    ["a run that started", () => useVideoUpscaleStore.getState().set({ busy: true })],
  ])("drops a measurement that finished after %s", async (_case, meanwhile) => {
    picked("/clips/late.mp4");
    const measured: Deferred<ConformPlan> = deferred();
    transport.setHandler("plan_video_conform", () => measured.promise);
    const choosing = choose_upscale_source();
    await vi.waitFor(() => expect(transport.callsTo("plan_video_conform")).toHaveLength(1));
    meanwhile();
    measured.resolve(plan(640, 360, 4));
    await expect(choosing).resolves.toBe(false);
    expect(upscale().source).toBeNull();
  });
});
