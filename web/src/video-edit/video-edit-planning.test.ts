// The limits, the plan of the current file and the conform offer, against the fake transport
// (the native planner, conform, discard and the file system's stat answer what each test
// scripts) and the real edit store.

import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "@/i18n";
import { useVideoEditStore } from "@/media";
import type { ConformPlan } from "@/platform/commands";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { type ModelCapabilities, usePricingCatalogStore } from "@/pricing";
import { NEEDS_CONFORM, conform_plan } from "@/test/conform-plans";
import { type Deferred, deferred } from "@/test/deferred";
import {
  accept_conform_offer,
  conform_limits,
  conform_percent,
  plan_current_file,
} from "./video-edit-planning";
import { edit_capabilities, load_english_video_texts, video_model } from "./video-edit.test-support";

const MIB = 1_048_576;
const store = () => useVideoEditStore.getState();
const initial = useVideoEditStore.getState();
const video = (key: string) => i18n.t(key, { ns: "video" });

const plan = conform_plan;

const capabilities = (overrides: Partial<ModelCapabilities> = {}) => edit_capabilities({ durationsSeconds: [4, 6, 8], ...overrides });
const model = (id: string, caps: ModelCapabilities) => video_model(id, caps);

let transport: FakeTransport;
let planAnswers: (() => Promise<ConformPlan>)[];
let discarded: string[];
let sizes: Map<string, number>;

const answer = (value: ConformPlan) => () => Promise.resolve(value);
const SOURCE = { path: "/clips/a.mp4", name: "a.mp4", bytes: 5 * MIB };

beforeAll(load_english_video_texts);

beforeEach(() => {
  planAnswers = [];
  discarded = [];
  sizes = new Map();
  transport = installFakeTransport({
    plan_video_conform: () => {
      const next = planAnswers.shift();
      if (!next) throw new Error("no plan scripted");
      return next();
    },
    discard_conformed_video: (args) => {
      discarded.push((args as { path: string }).path);
      return null;
    },
    "plugin:fs|stat": (args) => {
      const size = sizes.get((args as { path: string }).path);
      if (size === undefined) return Promise.reject("No such file or directory (os error 2)");
      return { isFile: true, isDirectory: false, isSymlink: false, size, mtime: null };
    },
  });
  useVideoEditStore.setState(initial, true);
  usePricingCatalogStore.setState({
    models: [
      model("gemini-omni-1.1-flash", capabilities({ videoInput: { maxHeight: 720, maxSeconds: 10 } })),
      model("big-input", capabilities({ videoInput: { maxHeight: 1080, maxBytes: 100_000_000 } })),
      model("no-limits", capabilities({ durationsSeconds: null })),
    ],
  });
});

describe("conform_limits", () => {
  it.each<[string, ModelCapabilities | null, boolean, object]>([
    ["editing with a video input entry", capabilities({ videoInput: { maxHeight: 720, maxSeconds: 10, maxBytes: 5 } }), false,
      { maxHeight: 720, maxSeconds: 10, minSeconds: 4, maxBytes: 5 }],
    ["editing without maxSeconds takes the longest duration", capabilities({ videoInput: { maxHeight: 1080 } }), false,
      { maxHeight: 1080, maxSeconds: 8, minSeconds: 4, maxBytes: null }],
    ["extending", capabilities({ videoInput: { maxHeight: 720, maxSeconds: 10 } }), true,
      { maxHeight: 720, maxSeconds: 37.01, minSeconds: 10, maxBytes: null }],
    ["a model without limits", capabilities({ durationsSeconds: null }), false,
      { maxHeight: null, maxSeconds: null, minSeconds: null, maxBytes: null }],
    ["an unknown model", null, false, { maxHeight: null, maxSeconds: null, minSeconds: null, maxBytes: null }],
  ])("%s", (_name, caps, extending, limits) => {
    expect(conform_limits(caps, extending)).toEqual(limits);
  });
});

describe("applyPlan", () => {
  it.each<[string, ConformPlan, number | null, number | null, number, object]>([
    ["a 2.5 s clip with no model minimum", plan({ source_seconds: 2.5 }), null, null, MIB,
      { problems: [{ kind: "tooShort", seconds: 2.5, minimum: 3 }], conform: { kind: "none" }, uploadPath: null }],
    ["a model minimum of 10", plan({ source_seconds: 8 }), null, 10, MIB,
      { problems: [{ kind: "tooShort", seconds: 8, minimum: 10 }], uploadPath: null }],
    ["already conforming, 210 MB, no byte limit", plan(), 0, null, 210 * MIB,
      { problems: [{ kind: "tooLarge", bytes: 210 * MIB, limit: 209_715_200 }], conform: { kind: "none" }, uploadPath: null }],
    ["a byte limit of 100,000,000 and a 150 MB file", plan(), 100_000_000, null, 150 * MIB,
      { problems: [{ kind: "tooLarge", bytes: 150 * MIB, limit: 100_000_000 }], uploadPath: null }],
    ["needs conforming: offered, its size not checked", NEEDS_CONFORM, 100_000_000, null, 150 * MIB,
      { problems: [], conform: { kind: "offered", plan: NEEDS_CONFORM }, uploadPath: null }],
    ["a file that fits", plan(), null, 3, MIB,
      { problems: [], conform: { kind: "none" }, uploadPath: "/clips/a.mp4", probe: { durationSeconds: 8, width: 1280, height: 720 } }],
  ])("%s", (_name, given, maxBytes, minSeconds, bytes, expected) => {
    store().setSource({ ...SOURCE, bytes });
    store().applyPlan(given, maxBytes, minSeconds);
    expect(store()).toMatchObject(expected);
  });

  it("measures the selected turn's size, not the source's", () => {
    store().setSource({ ...SOURCE, bytes: MIB });
    store().addTurn({ prompt: "p", path: "/g/edit.mp4", bytes: 300 * MIB, resultUrl: "", interactionId: "" });
    store().applyPlan(plan(), null, null);
    expect(store().problems).toEqual([{ kind: "tooLarge", bytes: 300 * MIB, limit: 209_715_200 }]);
  });
});

describe("planning", () => {
  const FULL_HD_FITTING = plan({ source_width: 1920, source_height: 1080 });
  it.each<[string, boolean, ConformPlan, "applied" | "failed"]>([
    ["editing 1920×1080", false, NEEDS_CONFORM, "applied"],
    ["extending 1920×1080", true, FULL_HD_FITTING, "failed"],
    ["extending 1280×720 that needs trimming", true, plan({ source_seconds: 40, already_conforms: false, needs_trimming: true }), "failed"],
    ["extending 1280×720 that conforms", true, plan({ source_seconds: 12 }), "applied"],
  ])("%s", async (_name, extending, answered, outcome) => {
    store().setSource(SOURCE);
    if (extending) store().setExtensionMode(true);
    planAnswers.push(answer(answered));
    await plan_current_file();
    if (outcome === "failed") {
      expect(store()).toMatchObject({
        conform: { kind: "failed", reason: video("extend.requirements") },
        problems: [{ kind: "unreadable" }],
        probe: null,
      });
    } else {
      expect(store().probe).toEqual({ durationSeconds: answered.source_seconds, width: answered.source_width, height: answered.source_height });
    }
  });

  it("asks with the current file and the limits of the model and mode", async () => {
    store().setSource(SOURCE);
    store().setModelId("big-input");
    planAnswers.push(answer(plan()));
    await plan_current_file();
    store().addTurn({ prompt: "p", path: "/g/edit.mp4", bytes: MIB, resultUrl: "", interactionId: "" });
    store().setExtensionMode(true);
    planAnswers.push(answer(plan()));
    await plan_current_file();
    expect(transport.callsTo("plan_video_conform").map((c) => c.args)).toEqual([
      { sourcePath: "/clips/a.mp4", maxHeight: 1080, maxSeconds: 8 },
      { sourcePath: "/g/edit.mp4", maxHeight: 1080, maxSeconds: 37.01 },
    ]);
  });

  it("a rejected request fails with the unreadable text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    store().setSource(SOURCE);
    planAnswers.push(() => Promise.reject("processing_failed"));
    await plan_current_file();
    expect(store()).toMatchObject({ conform: { kind: "failed", reason: video("edit.conform.unreadable") }, problems: [{ kind: "unreadable" }] });
  });

  // An answer that arrives after the file, the token or a limit changed is dropped; the
  // plan of the new state stands.
  const changes: [string, () => void][] = [
    ["a new file", () => store().setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: MIB })],
    ["another model", () => store().setModelId("big-input")],
    ["a limit from a catalogue refresh", () =>
      usePricingCatalogStore.setState({ models: [model("gemini-omni-1.1-flash", capabilities({ videoInput: { maxHeight: 480 } }))] })],
  ];
  it.each(changes)("a late answer after %s is dropped", async (_name, change) => {
    const late: Deferred<ConformPlan> = deferred();
    store().setSource(SOURCE);
    planAnswers.push(() => late.promise);
    const first = plan_current_file();
    change();
    const before = store();
    late.resolve(NEEDS_CONFORM);
    await first;
    expect(store()).toBe(before);
    expect(store().conform).toEqual({ kind: "planning" });
  });

  it("a late rejection is dropped too", async () => {
    const late: Deferred<ConformPlan> = deferred();
    store().setSource(SOURCE);
    planAnswers.push(() => late.promise);
    const first = plan_current_file();
    store().setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: MIB });
    late.reject("processing_failed");
    await first;
    expect(store().conform).toEqual({ kind: "planning" });
  });

  it("does nothing unless planning", async () => {
    store().setSource(SOURCE);
    store().setConform({ kind: "none" });
    await plan_current_file();
    expect(transport.callsTo("plan_video_conform")).toEqual([]);
  });
});

describe("the conform offer", () => {
  let conforms: Deferred<unknown>[];

  // The source planned to an offer, with the native conform waiting on the test.
  const offered = () => {
    store().setSource(SOURCE);
    store().applyPlan(NEEDS_CONFORM, null, null);
    expect(store().conform).toEqual({ kind: "offered", plan: NEEDS_CONFORM });
  };
  const conformed = (path: string, bytes: number) => {
    sizes.set(path, bytes);
    return { path, width: 1280, height: 720, seconds: 10, frames: 250 };
  };

  beforeEach(() => {
    conforms = [];
    transport.setHandler("conform_video", () => {
      const next = deferred();
      conforms.push(next);
      return next.promise;
    });
  });

  // Accepts the offer and waits until the native conform has been asked; answers the
  // acceptance's promise (wrapped, so that awaiting this does not await the conform).
  const running = async () => {
    const expected = conforms.length + 1;
    const run = accept_conform_offer();
    await vi.waitFor(() => expect(conforms).toHaveLength(expected));
    return { run };
  };

  it("runs from 0, moves with the progress events and keeps the copy", async () => {
    offered();
    const { run } = await running();
    expect(store().conform).toEqual({ kind: "running", fraction: 0, plan: NEEDS_CONFORM });
    expect(transport.callsTo("conform_video")[0]!.args).toEqual({ sourcePath: "/clips/a.mp4", maxHeight: 720, maxSeconds: 10 });
    transport.emitEvent("video-conform:progress", { fraction: 0.42, seconds_done: 4.2, seconds_total: 10 });
    expect(store().conform).toMatchObject({ kind: "running", fraction: 0.42 });
    expect(conform_percent(0.42)).toBe("42%");
    conforms[0]!.resolve(conformed("/tmp/k/conform-1.mp4", 20 * MIB));
    await run;
    expect(store()).toMatchObject({
      conform: { kind: "done", plan: NEEDS_CONFORM },
      uploadPath: "/tmp/k/conform-1.mp4",
      conformedPath: "/tmp/k/conform-1.mp4",
      problems: [],
    });
    transport.emitEvent("video-conform:progress", { fraction: 0.9, seconds_done: 9, seconds_total: 10 });
    expect(store().conform.kind).toBe("done");
  });

  it("cancelled: the same offer returns", async () => {
    offered();
    const { run } = await running();
    conforms[0]!.reject("cancelled");
    await run;
    expect(store().conform).toEqual({ kind: "offered", plan: NEEDS_CONFORM });
    expect(store().uploadPath).toBeNull();
  });

  it("another failure: the failed text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    offered();
    const { run } = await running();
    conforms[0]!.reject("processing_failed");
    await run;
    expect(store().conform).toEqual({ kind: "failed", reason: video("edit.conform.failed") });
  });

  it("a token change mid-run: the output is discarded and the new panel left alone", async () => {
    offered();
    const { run } = await running();
    store().setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: MIB });
    transport.emitEvent("video-conform:progress", { fraction: 0.5, seconds_done: 5, seconds_total: 10 });
    expect(store().conform).toEqual({ kind: "planning" });
    conforms[0]!.resolve(conformed("/tmp/k/conform-1.mp4", MIB));
    await run;
    await vi.waitFor(() => expect(discarded).toEqual(["/tmp/k/conform-1.mp4"]));
    expect(store()).toMatchObject({ conform: { kind: "planning" }, uploadPath: null, conformedPath: null });
  });

  it("a failure after a token change is ignored", async () => {
    offered();
    const { run } = await running();
    store().clearSource();
    conforms[0]!.reject("processing_failed");
    await run;
    expect(store().conform).toEqual({ kind: "none" });
  });

  it("a second conform discards the first copy", async () => {
    offered();
    let { run } = await running();
    conforms[0]!.resolve(conformed("/tmp/k/conform-1.mp4", MIB));
    await run;
    // A model change plans again; the plan offers a conform once more.
    store().setModelId("big-input");
    store().applyPlan(NEEDS_CONFORM, null, null);
    ({ run } = await running());
    conforms[1]!.resolve(conformed("/tmp/k/conform-2.mp4", MIB));
    await run;
    await vi.waitFor(() => expect(discarded).toEqual(["/tmp/k/conform-1.mp4"]));
    expect(store()).toMatchObject({ uploadPath: "/tmp/k/conform-2.mp4", conformedPath: "/tmp/k/conform-2.mp4" });
  });

  it("a conformed copy over the limit is refused but stays owned", async () => {
    offered();
    const { run } = await running();
    conforms[0]!.resolve(conformed("/tmp/k/conform-1.mp4", 250 * MIB));
    await run;
    expect(store()).toMatchObject({
      uploadPath: null,
      conformedPath: "/tmp/k/conform-1.mp4",
      problems: [{ kind: "tooLarge", bytes: 250 * MIB, limit: 209_715_200 }],
    });
    expect(discarded).toEqual([]);
  });

  it("a copy that cannot be measured is discarded and the conform fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    offered();
    const { run } = await running();
    conforms[0]!.resolve({ path: "/tmp/k/conform-1.mp4", width: 1280, height: 720, seconds: 10, frames: 250 });
    await run;
    await vi.waitFor(() => expect(discarded).toEqual(["/tmp/k/conform-1.mp4"]));
    expect(store()).toMatchObject({ conform: { kind: "failed" }, uploadPath: null });
  });
});
