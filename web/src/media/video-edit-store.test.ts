// The edit store's operations: what each one replaces, which URLs it revokes and which
// conformed copies it deletes (through the fake transport's discard command).

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encode_webp_fitted } from "@/image-generation";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { conform_plan } from "@/test/conform-plans";
import { stubObjectUrls } from "@/test/object-urls";
import {
  type NewVideoEditTurn,
  type VideoEditState,
  initial_video_edit_data,
  useVideoEditStore,
} from "./video-edit-store";

vi.mock("@/image-generation", () => ({ encode_webp_fitted: vi.fn() }));

const fitted = vi.mocked(encode_webp_fitted);
const store = () => useVideoEditStore.getState();
const initial = useVideoEditStore.getState();

const plan = conform_plan;

let urls: ReturnType<typeof stubObjectUrls>;
let transport: FakeTransport;
let discarded: string[];

const turn = (overrides: Partial<NewVideoEditTurn> = {}): NewVideoEditTurn => ({
  prompt: "add rain",
  path: "/gallery/edit.mp4",
  bytes: 4_000_000,
  resultUrl: URL.createObjectURL(new Blob(["r"])),
  interactionId: "int-1",
  ...overrides,
});

const SOURCE = { path: "/clips/a.mp4", name: "a.mp4", bytes: 5_000_000 };

beforeEach(() => {
  urls = stubObjectUrls();
  discarded = [];
  transport = installFakeTransport({
    discard_conformed_video: (args) => {
      discarded.push((args as { path: string }).path);
      return null;
    },
  });
  fitted.mockReset();
  fitted.mockImplementation(async (file) => new File(["w"], `${file.name ?? "image"}.webp`, { type: "image/webp" }));
  useVideoEditStore.setState(initial, true);
});

afterEach(() => vi.restoreAllMocks());

const whenDiscarded = (count: number) => vi.waitFor(() => expect(discarded).toHaveLength(count));

describe("initial values", () => {
  it("start on the default model with nothing chosen", () => {
    expect(initial_video_edit_data()).toMatchObject({
      extensionMode: false,
      sourcePath: null,
      sourceBytes: 0,
      sourceToken: 0,
      uploadPath: null,
      conform: { kind: "none" },
      modelId: "gemini-omni-1.1-flash",
      status: "idle",
      turns: [],
      selectedTurnId: null,
      references: { subject: [], character: [], style: [] },
    });
  });
});

describe("planning again", () => {
  // Each operation that changes what is being worked on raises the token, clears the upload
  // and puts the conform state back to planning.
  const cases: [string, (s: VideoEditState) => void][] = [
    ["setExtensionMode", (s) => s.setExtensionMode(true)],
    ["setSource", (s) => s.setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: 1 })],
    ["setModelId to another id", (s) => s.setModelId("kling-video-o1")],
    ["selectTurn(null)", (s) => s.selectTurn(null)],
    ["selectTurn of a turn with a path", (s) => s.selectTurn(s.turns[0]!.id)],
    ["addTurn with a path", (s) => s.addTurn(turn())],
  ];
  it.each(cases)("%s", (_name, operation) => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    store().applyPlan(plan(), null, null);
    const before = store();
    expect(before.uploadPath).not.toBeNull();
    operation(before);
    expect(store().uploadPath).toBeNull();
    expect(store().conform).toEqual({ kind: "planning" });
    expect(store().sourceToken).toBe(before.sourceToken + 1);
  });

  it("the same model id changes nothing", () => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    store().applyPlan(plan(), null, null);
    const before = store();
    store().setModelId(before.modelId);
    expect(store()).toBe(before);
  });

  it("another model empties every turn's interaction id", () => {
    store().setSource(SOURCE);
    store().addTurn(turn({ interactionId: "a" }));
    store().addTurn(turn({ interactionId: "b" }));
    store().setModelId("kling-video-o1");
    expect(store().turns.map((t) => t.interactionId)).toEqual(["", ""]);
  });
});

describe("turns", () => {
  it("depth is the given one, else the selected turn's + 1, else 1", () => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    store().addTurn(turn());
    store().addTurn(turn({ depth: 1 }));
    store().addTurn(turn());
    expect(store().turns.map((t) => t.depth)).toEqual([1, 2, 1, 2]);
    expect(new Set(store().turns.map((t) => t.id)).size).toBe(4);
    expect(store().selectedTurnId).toBe(store().turns[3]!.id);
  });

  it("a stale token only revokes the result's URL and ends generating", () => {
    store().setSource(SOURCE);
    store().startGenerating();
    const stale = store().sourceToken;
    store().setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: 1 });
    const before = store();
    const late = turn();
    store().addTurn(late, stale);
    expect(store().turns).toEqual([]);
    expect(store().sourceToken).toBe(before.sourceToken);
    expect(store()).toMatchObject({ status: "idle", generationStage: null, generationStartedAt: null });
    expect(urls.revoked).toEqual([late.resultUrl]);
  });

  it("the current token adds the turn and ends generating", () => {
    store().setSource(SOURCE);
    store().setPrompt("add rain ");
    store().startGenerating();
    store().addTurn(turn(), store().sourceToken);
    expect(store().turns).toHaveLength(1);
    expect(store()).toMatchObject({ status: "idle", prompt: "", errorMessage: null, generationStage: null });
  });

  it("a prompt changed while the job ran stays", () => {
    store().setSource(SOURCE);
    store().setPrompt("and now snow");
    store().addTurn(turn({ prompt: "add rain" }));
    expect(store().prompt).toBe("and now snow");
  });

  it("a turn without a path is added without planning again and cannot be selected", () => {
    store().setSource(SOURCE);
    store().applyPlan(plan(), null, null);
    const token = store().sourceToken;
    store().addTurn(turn({ path: "" }));
    const pathless = store().turns[0]!;
    expect(store().sourceToken).toBe(token);
    store().selectTurn(null);
    const before = store();
    store().selectTurn(pathless.id);
    store().selectTurn("no-such-turn");
    expect(store()).toBe(before);
  });

  it.each([
    [3, "int-1"],
    [4, ""],
  ])("previousInteractionId at depth %i is %j", (depth, expected) => {
    store().setSource(SOURCE);
    store().addTurn(turn({ depth }));
    expect(store().previousInteractionId()).toBe(expected);
  });

  it("without a selected turn there is no previous interaction", () => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    store().selectTurn(null);
    expect(store().previousInteractionId()).toBe("");
  });
});

describe("the conformed copy", () => {
  it("useConformed uploads it, raises the token and empties the selected turn's interaction", () => {
    store().setSource(SOURCE);
    store().addTurn(turn({ interactionId: "a" }));
    store().addTurn(turn({ interactionId: "b" }));
    const token = store().sourceToken;
    store().useConformed("/tmp/conform-1.mp4", plan({ already_conforms: false }));
    expect(store()).toMatchObject({
      uploadPath: "/tmp/conform-1.mp4",
      conformedPath: "/tmp/conform-1.mp4",
      conform: { kind: "done" },
      sourceToken: token + 1,
    });
    expect(store().turns.map((t) => t.interactionId)).toEqual(["a", ""]);
  });

  // Every way of letting go of an owned copy deletes it.
  const releases: [string, (s: VideoEditState) => void, string[]][] = [
    ["a second copy", (s) => s.useConformed("/tmp/conform-2.mp4", plan()), ["/tmp/conform-1.mp4"]],
    ["the same copy again", (s) => s.useConformed("/tmp/conform-1.mp4", plan()), []],
    ["a new source", (s) => s.setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: 1 }), ["/tmp/conform-1.mp4"]],
    ["clearing the source", (s) => s.clearSource(), ["/tmp/conform-1.mp4"]],
    ["the reset", (s) => s.reset(), ["/tmp/conform-1.mp4"]],
    ["discardConformed", (s) => s.discardConformed(), ["/tmp/conform-1.mp4"]],
    ["forgetConformed (the caller deletes it)", (s) => s.forgetConformed(), []],
    ["choosing a turn", (s) => s.selectTurn(null), []],
  ];
  it.each(releases)("%s", async (_name, operation, expected) => {
    store().setSource(SOURCE);
    store().useConformed("/tmp/conform-1.mp4", plan());
    operation(store());
    // A marker discard after the operation's own shows that nothing else is still on its way.
    void import("./conform-bridge").then(({ discard_conformed }) => discard_conformed("marker"));
    await whenDiscarded(expected.length + 1);
    expect(discarded).toEqual([...expected, "marker"]);
    expect(transport.callsTo("discard_conformed_video")).toHaveLength(expected.length + 1);
  });

  it("refuseConformed keeps the copy owned but not uploaded", () => {
    store().setSource(SOURCE);
    store().useConformed("/tmp/conform-1.mp4", plan());
    store().refuseConformed({ kind: "tooLarge", bytes: 300_000_000, limit: 209_715_200 });
    expect(store()).toMatchObject({ uploadPath: null, conformedPath: "/tmp/conform-1.mp4" });
    expect(store().problems).toEqual([{ kind: "tooLarge", bytes: 300_000_000, limit: 209_715_200 }]);
  });
});

describe("source and reset", () => {
  it("setSource and clearSource revoke the turns' URLs and empty the chain", () => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    store().setSource({ path: "/clips/b.mp4", name: "b.mp4", bytes: 1 });
    expect(store()).toMatchObject({ sourcePath: "/clips/b.mp4", sourceName: "b.mp4", sourceBytes: 1, turns: [], probe: null });
    store().addTurn(turn());
    store().clearSource();
    expect(urls.live()).toEqual([]);
    expect(store()).toMatchObject({ sourcePath: null, sourceBytes: 0, conform: { kind: "none" }, turns: [], selectedTurnId: null });
  });

  it("reset revokes turns and references and keeps counting the token", async () => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    await store().addReferences("style", [new File(["p"], "a.png")]);
    store().setPrompt("x");
    const token = store().sourceToken;
    store().reset();
    expect(urls.live()).toEqual([]);
    expect(store()).toMatchObject({ ...initial_video_edit_data(), sourceToken: token + 1 });
  });
});

describe("references", () => {
  it("are fitted to a 1,024 px long edge and appended", async () => {
    await store().addReferences("subject", [new File(["a"], "a.png"), new File(["b"], "b.png")]);
    expect(fitted.mock.calls.map((call) => call[1])).toEqual([1024, 1024]);
    expect(store().references.subject.map((r) => r.file.name)).toEqual(["a.png.webp", "b.png.webp"]);
    const [first] = store().references.subject;
    store().removeReference("subject", first!.id);
    expect(urls.revoked).toEqual([first!.previewUrl]);
    expect(store().references.subject).toHaveLength(1);
  });

  it("one failed conversion adds nothing and logs", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fitted.mockImplementationOnce(async () => new File(["w"], "ok.webp")).mockRejectedValueOnce(new Error("bad image"));
    await store().addReferences("character", [new File(["a"], "a.png"), new File(["b"], "b.png")]);
    expect(store().references.character).toEqual([]);
    expect(urls.live()).toEqual([]);
    expect(errors).toHaveBeenCalledWith("Failed to resize video reference image", expect.any(Error));
  });
});

describe("generating", () => {
  it("starts, tracks and fails", () => {
    store().startGenerating();
    expect(store()).toMatchObject({ status: "generating", generationStage: "uploading", errorMessage: null });
    expect(store().generationStartedAt).toEqual(expect.any(Number));
    store().setGenerationStage("downloading");
    store().setResultDownloadProgress({ transferredBytes: 1, totalBytes: 2 });
    store().failGenerating("Video generation failed.");
    expect(store()).toMatchObject({
      status: "idle",
      errorMessage: "Video generation failed.",
      generationStage: null,
      generationStartedAt: null,
      resultDownloadProgress: null,
    });
  });

  it("selecting a turn clears the error", () => {
    store().setSource(SOURCE);
    store().addTurn(turn());
    store().failGenerating("x");
    store().selectTurn(null);
    expect(store().errorMessage).toBeNull();
  });
});
