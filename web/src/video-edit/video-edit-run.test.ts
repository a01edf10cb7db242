// An edit or extension run against a scripted job client: the job runner, the file reads and
// the save answer what each test says; the native extension commands, the gallery check and
// the file system go through the fake transport; the edit, pending-jobs, activity,
// notification and navigation stores are the real ones.

import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import type { JobResult, VideoEditFormValues } from "@/generation";
import { GenerationError, useActivityStore, usePendingJobsStore } from "@/generation";
import { i18n } from "@/i18n";
import { useVideoEditStore } from "@/media";
import { useNotificationStore } from "@/notifications";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { type ModelCapabilities, usePricingCatalogStore } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { NEEDS_CONFORM, conform_plan } from "@/test/conform-plans";
import { deferred } from "@/test/deferred";
import { stubObjectUrls } from "@/test/object-urls";
import { edit_capabilities, load_english_video_texts, video_model } from "./video-edit.test-support";

interface Run {
  jobId: string;
  values: VideoEditFormValues;
  added: number | undefined;
  pendingAtSubmit: number;
}

const client = vi.hoisted(() => ({
  runs: [] as Run[],
  run: null as null | ((jobId: string) => Promise<JobResult>),
  reads: [] as string[],
  unreadable: new Set<string>(),
  saves: [] as { folder: string; name: string; metadata: Record<string, unknown> }[],
  save: null as null | (() => Promise<string>),
}));

vi.mock("@/generation", async (original) => {
  const real = await original<typeof import("@/generation")>();
  return {
    ...real,
    read_video_file: async (path: string) => {
      client.reads.push(path);
      if (client.unreadable.has(path)) throw "No such file or directory (os error 2)";
      return new File([new Uint8Array(16)], path.split("/").pop()!, { type: "video/mp4" });
    },
    run_video_edit_job: async (jobId: string, values: VideoEditFormValues, added: number | undefined, callbacks: { onStage?: (s: string) => void }) => {
      client.runs.push({ jobId, values, added, pendingAtSubmit: real.usePendingJobsStore.getState().jobs.length });
      callbacks.onStage?.("generating");
      if (client.run) return client.run(jobId);
      return { file: new File([new Uint8Array(32)], "result.mp4", { type: "video/mp4" }), interactionId: "int-1" };
    },
    save_video_result: async (folder: string, file: File, metadata: Record<string, unknown>) => {
      client.saves.push({ folder, name: file.name, metadata });
      return client.save ? client.save() : `${folder}/edit-${client.saves.length}.mp4`;
    },
  };
});

const { run_video_edit } = await import("./video-edit-run");

const EXTEND_ID = "gemini-omni-1.1-flash";
const caps = (overrides: Partial<ModelCapabilities>) =>
  edit_capabilities({
    durationsSeconds: [3, 10],
    videoInput: { maxHeight: 720, maxSeconds: 10 },
    maxObjectReferences: 3,
    maxTotalReferences: 3,
    ...overrides,
  });
const model = (id: string, capabilities: ModelCapabilities) =>
  video_model(id, capabilities, {
    edit: { baseCredits: 10 },
    extend: { baseCredits: 10, durationMultipliers: { "3": 1, "5": 1, "10": 1 } },
  });

const store = () => useVideoEditStore.getState();
const initial = useVideoEditStore.getState();
const text = (key: string) => i18n.t(key, { ns: ["video", "common"] });
const entry = () => useActivityStore.getState().entries[0];

let transport: FakeTransport;
let events: string[];

beforeAll(load_english_video_texts);

beforeEach(() => {
  stubObjectUrls();
  events = [];
  transport = installFakeTransport({
    validate_gallery_folder: () => null,
    prepare_video_extension: (args) => {
      events.push("prepare");
      return `/data/video-extension/${(args as { jobId: string }).jobId}/tail.mp4`;
    },
    assemble_video_extension: (args) => {
      events.push("assemble");
      return `/data/video-extension/${(args as { jobId: string }).jobId}/assembled.mp4`;
    },
    discard_video_extension: () => {
      events.push("discard");
      return null;
    },
    "plugin:path|resolve_directory": () => "/tmp/korvane-private",
    "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
    "plugin:fs|write_file": () => null,
    "plugin:fs|read_file": () => "AQID",
    "plugin:fs|remove": () => null,
    discard_conformed_video: () => null,
  });
  Object.assign(client, { runs: [], run: null, reads: [], unreadable: new Set(), saves: [], save: null });
  useVideoEditStore.setState(initial, true);
  usePendingJobsStore.setState({ jobs: [] });
  useActivityStore.setState({ entries: [] });
  useNotificationStore.setState({ notifications: [] });
  useNavigationStore.setState({ activeView: "video-edit", videoResultUnseen: false });
  useSettingsStore.setState({ galleryFolder: "/gallery" });
  useAccountStore.setState({ refreshCredits: async () => void events.push("credits") });
  usePricingCatalogStore.setState({
    models: [model(EXTEND_ID, caps({})), model("multi-turn", caps({ supportsMultiTurn: true }))],
  });
});

// A 12 s 1280×720 source that fits, planned, with an instruction typed.
function ready(options: { modelId?: string; extending?: boolean; seconds?: number } = {}) {
  store().setSource({ path: "/clips/a.mp4", name: "a.mp4", bytes: 1_000_000 });
  if (options.modelId) store().setModelId(options.modelId);
  if (options.extending) store().setExtensionMode(true);
  store().applyPlan(conform_plan({ source_seconds: options.seconds ?? 12 }), null, options.extending ? 10 : 3);
  store().setPrompt("  add rain  ");
}

describe("an edit", () => {
  it("uploads the file, saves the result and adds the first turn", async () => {
    ready();
    await run_video_edit(5);
    expect(client.runs).toHaveLength(1);
    const [{ values, added, pendingAtSubmit, jobId }] = client.runs as [Run];
    expect(added).toBeUndefined();
    expect(pendingAtSubmit).toBe(1);
    expect(values).toMatchObject({ prompt: "add rain", model: EXTEND_ID, previousInteractionId: "", avoid: [] });
    expect(values.inputVideo?.name).toBe("a.mp4");
    expect(client.saves[0]!.metadata).toMatchObject({
      prompt: "add rain",
      model: EXTEND_ID,
      parameters: { aspectRatio: "", durationSeconds: 12 },
      generationId: "int-1",
    });
    expect(store().turns).toEqual([expect.objectContaining({ prompt: "add rain", path: "/gallery/edit-1.mp4", depth: 1, interactionId: "int-1" })]);
    expect(store()).toMatchObject({ status: "idle", prompt: "", errorMessage: null });
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(entry()).toMatchObject({ id: jobId, operation: "video-edit", status: "completed", saveState: "saved", resultPath: "/gallery/edit-1.mp4" });
    expect(useNotificationStore.getState().notifications).toEqual([expect.objectContaining({ kind: "video", saveState: "saved" })]);
    expect(useNavigationStore.getState().videoResultUnseen).toBe(true);
    expect(events).toContain("credits");
    expect(events).not.toContain("discard");
  });

  it("a multi-turn model continues the chain without uploading, up to depth 3", async () => {
    ready({ modelId: "multi-turn" });
    await run_video_edit(5);
    const depths: number[] = [1];
    for (let next = 2; next <= 5; next++) {
      store().applyPlan(conform_plan(), null, 3);
      store().setPrompt(`edit ${next}`);
      await run_video_edit(5);
      depths.push(store().turns.at(-1)!.depth);
    }
    // Turns 2–4 continue their predecessor; the 4th is not continued, so the 5th uploads again.
    expect(depths).toEqual([1, 2, 3, 4, 1]);
    expect(client.runs.map((r) => [r.values.previousInteractionId, r.values.inputVideo?.name ?? null])).toEqual([
      ["", "a.mp4"],
      ["int-1", null],
      ["int-1", null],
      ["int-1", null],
      ["", "edit-4.mp4"],
    ]);
  });

  it("a model without multi-turn uploads the selected result every time", async () => {
    ready();
    await run_video_edit(5);
    store().applyPlan(conform_plan(), null, 3);
    store().setPrompt("again");
    await run_video_edit(5);
    expect(client.runs[1]!.values).toMatchObject({ previousInteractionId: "" });
    expect(client.runs[1]!.values.inputVideo?.name).toBe("edit-1.mp4");
    expect(store().turns.map((t) => t.depth)).toEqual([1, 1]);
  });

  it("a trimmed conformed upload is priced and recorded at its conformed length", async () => {
    store().setSource({ path: "/clips/long.mov", name: "long.mov", bytes: 1_000_000 });
    store().applyPlan({ ...NEEDS_CONFORM, source_seconds: 25 }, null, 3);
    store().useConformed("/tmp/korvane-private/conform-1.mp4", { ...NEEDS_CONFORM, source_seconds: 25 });
    store().setPrompt("rain");
    await run_video_edit(5);
    expect(client.reads).toEqual(["/tmp/korvane-private/conform-1.mp4"]);
    expect(client.saves[0]!.metadata).toMatchObject({ parameters: { durationSeconds: 10 } });
  });

  it("does not start unless the button's conditions hold", async () => {
    ready();
    store().setPrompt("   ");
    await run_video_edit(5);
    useSettingsStore.setState({ galleryFolder: null });
    store().setPrompt("rain");
    await run_video_edit(5);
    expect(client.runs).toEqual([]);
    expect(useActivityStore.getState().entries).toEqual([]);
  });

  it("a gallery folder that fails its check stops before anything starts", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    transport.setHandler("validate_gallery_folder", () => Promise.reject("Permission denied"));
    ready();
    await run_video_edit(5);
    expect(errors).toHaveBeenCalledWith("Gallery preflight failed before video edit", "Permission denied");
    expect(store().status).toBe("idle");
    expect(useActivityStore.getState().entries).toEqual([]);
    errors.mockRestore();
  });

  it("a result that arrives after the file changed is saved but joins no chain", async () => {
    const job = deferred<JobResult>();
    client.run = () => job.promise;
    ready();
    const run = run_video_edit(5);
    await vi.waitFor(() => expect(client.runs).toHaveLength(1));
    store().setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: 1 });
    job.resolve({ file: new File([new Uint8Array(4)], "r.mp4"), interactionId: "int-9" });
    await run;
    expect(client.saves).toHaveLength(1);
    expect(store()).toMatchObject({ turns: [], status: "idle", sourcePath: "/clips/b.mp4" });
    expect(entry()).toMatchObject({ status: "completed" });
  });
});

describe("an extension", () => {
  it("prepares, runs with the seconds, assembles, saves, then discards and forgets", async () => {
    ready({ extending: true });
    const order: string[] = [];
    const unsubscribe = usePendingJobsStore.subscribe((s) => order.push(s.jobs.length > 0 ? "remembered" : "forgotten"));
    await run_video_edit(5);
    unsubscribe();
    const [{ values, added, jobId }] = client.runs as [Run];
    expect(transport.callsTo("prepare_video_extension")[0]!.args).toEqual({ source: "/clips/a.mp4", jobId, addedSeconds: 5 });
    expect(added).toBe(5);
    expect(values.inputVideo?.name).toBe("tail.mp4");
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(order).toEqual(["remembered", "forgotten"]);
    expect(events.filter((e) => e !== "credits")).toEqual(["prepare", "assemble", "discard"]);
    expect(client.saves[0]!.metadata).toMatchObject({ parameters: { durationSeconds: 17 }, generationId: null });
    expect(store().turns).toEqual([expect.objectContaining({ depth: 1, interactionId: "" })]);
    expect(entry()).toMatchObject({ status: "completed", saveState: "saved" });
  });

  it("remembers the job as an extension", async () => {
    ready({ extending: true });
    client.run = async () => {
      expect(usePendingJobsStore.getState().jobs).toEqual([expect.objectContaining({ modality: "video", videoExtension: true })]);
      return { file: new File([new Uint8Array(4)], "r.mp4"), interactionId: "x" };
    };
    await run_video_edit(5);
    expect(client.saves).toHaveLength(1);
  });
});

describe("failures", () => {
  type Setup = () => void;
  const unreadableUpload: Setup = () => client.unreadable.add("/clips/a.mp4");
  const unreadableTail: Setup = () => {
    transport.setHandler("prepare_video_extension", () => "/data/video-extension/x/tail.mp4");
    client.unreadable.add("/data/video-extension/x/tail.mp4");
  };
  const prepareRefuses: Setup = () => transport.setHandler("prepare_video_extension", () => Promise.reject("EXTEND_FORMAT"));
  const networkDown: Setup = () => {
    client.run = () => Promise.reject(new TypeError("Failed to fetch"));
  };
  const jobFailed: Setup = () => {
    client.run = () => Promise.reject(new GenerationError("provider refused", { code: "generation_failed" }));
  };
  const assembleRefuses: Setup = () =>
    transport.setHandler("assemble_video_extension", () => Promise.reject("EXTEND_RESULT_LENGTH"));
  const saveFails: Setup = () => {
    client.save = () => Promise.reject("Permission denied (os error 13)");
  };
  const sourceChanges: Setup = () =>
    transport.setHandler("prepare_video_extension", () => {
      store().selectTurn(null);
      return "/data/video-extension/x/tail.mp4";
    });

  // name, mode, setup, the text shown, the job kept for recovery
  const cases: [string, boolean, Setup, string, boolean][] = [
    ["an edit's file gone before the upload", false, unreadableUpload, "errors.failed", false],
    ["an extension's tail gone before the upload", true, unreadableTail, "extend.requirements", false],
    ["a prepare that refuses the file", true, prepareRefuses, "extend.requirements", false],
    ["the source changed during the start", true, sourceChanges, "extend.sourceChanged", false],
    ["a network error after submission, extending", true, networkDown, "extend.recovery", true],
    ["a network error after submission, editing", false, networkDown, "errors.failed", true],
    ["a failed job, editing", false, jobFailed, "backendErrors.generationFailed", false],
    ["a failed job, extending", true, jobFailed, "backendErrors.generationFailed", false],
    ["an extension the provider's file cannot complete", true, assembleRefuses, "errors.failed", false],
    ["a save that fails, editing", false, saveFails, "saveToGallery.galleryUnavailable", true],
    ["a save that fails, extending", true, saveFails, "saveToGallery.galleryUnavailable", true],
  ];
  it.each(cases)("%s", async (_name, extending, setup, key, kept) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    ready({ extending });
    setup();
    await run_video_edit(5);
    expect(store()).toMatchObject({ status: "idle", errorMessage: text(key), generationStage: null });
    expect(store().turns).toEqual([]);
    expect(usePendingJobsStore.getState().jobs).toHaveLength(kept ? 1 : 0);
    expect(entry()!.status).toBe(kept ? "recovering" : "failed");
    if (!kept) expect(entry()!.error).toBe(text(key));
    expect(events.includes("discard")).toBe(extending && !kept);
  });
});
