// The runners against the stand-in API server: what they send, in which order, how often,
// and what they make of the answers. Time is faked (the poll wait and the back-off take no
// real time; the clock moves by what was slept), so deadlines and attempt caps are reached
// quickly.

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_KEY, mp4Shaped, pngImage } from "../../../tests/fixtures/api-server/main.mjs";
import { useAccountStore } from "@/account";
import { applyLanguage } from "@/i18n";
import { usePausedJobsStore } from "@/state/paused-jobs-store";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { install_blob_stream } from "./blob-stream.test-support";
import { GenerationError, UnreadableResultError, is_final_generation_error } from "./errors";
import type { ImageFitting } from "./forms";
import type { DownloadProgress } from "./job-api";
import { type JobTiming, type Stage, resume_job, run_3d_job, run_image_job, run_tool_job, run_video_edit_job, run_video_job } from "./runners";
import { shown } from "@/test/shown";

install_blob_stream();

let server: ApiStandIn;
beforeAll(async () => {
  // The job client's own texts, in English.
  await applyLanguage("en");
  server = await startApiServer({});
}, SERVER_TEST_TIMEOUT_MS);
afterAll(() => server.close());

function fakeTiming(): JobTiming & { slept: () => number } {
  let now = 1_700_000_000_000;
  let slept = 0;
  return {
    now: () => now,
    sleep: async (ms) => {
      now += ms;
      slept += ms;
    },
    random: () => 0.5,
    slept: () => slept,
  };
}

const identity: ImageFitting = {
  fitToMegapixels: async (file) => file,
  fitToModel: async (file) => file,
  shrinkToLongEdge: async (file) => file,
  measure: async () => ({ width: 512, height: 512 }),
};

async function setUp(scenario: Record<string, unknown> = {}) {
  server.setScenario(scenario);
  installStandInTransport(server, {});
  await useAccountStore.getState().connect(DEFAULT_KEY);
  expect(useAccountStore.getState().status).toBe("connected");
  // Connecting asked for the balance and usage; only the job calls count below.
  await until(() => expect(server.journal().every((r) => r.outcome !== "aborted" && r.status !== null)).toBe(true));
}

const jobRequests = () => server.journal().filter((r) => r.path.startsWith("/jobs"));
const calls = () => jobRequests().map((r) => `${r.method} ${r.path.replace(/[0-9a-f-]{36}/, "{id}")}`);
const fields = (index = 0) =>
  (jobRequests().filter((r) => r.method === "POST")[index]?.multipart ?? []).map((f) => f.name as string);

const png = (name = "base.png") => new File([new Uint8Array([137, 80, 78, 71, 1, 2, 3])], name, { type: "image/png" });
const id = () => crypto.randomUUID();

const IMAGE = { prompt: "a red fox", model: "gemini-3.1-flash-image", aspectRatio: "1:1", imageSize: "1K" };
// A video model of the stand-in's catalogue: its results are shaped as MP4 files.
const VIDEO_MODEL = "veo-3.1-generate-preview";
const VIDEO = { prompt: "waves", model: VIDEO_MODEL, aspectRatio: "16:9" };
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

beforeEach(() => {
  usePausedJobsStore.setState({ pausedJobCount: 0 });
});

describe("running a job", () => {
  it("downloads at once when the submit already says done, with the interaction id", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }] });
    const stages: Stage[] = [];
    const jobId = id();
    const result = await run_image_job(jobId, IMAGE, { fitting: identity, onStage: (s) => stages.push(s), timing: fakeTiming() });
    expect(calls()).toEqual(["POST /jobs", "GET /jobs/{id}/result"]);
    expect(stages).toEqual(["uploading", "downloading"]);
    expect(result.interactionId).toBe(`interaction-${jobId.slice(0, 8)}`);
    expect(result.file.name).toBe(`${jobId}.png`);
    const post = jobRequests()[0];
    expect(post.headers["x-job-id"]).toBe(jobId);
    expect(post.headers["x-image-input-pricing"]).toBe("1");
  }, SERVER_TEST_TIMEOUT_MS);

  it("polls a pending job every 1.5 s until done", async () => {
    await setUp({ jobs: [{ statuses: ["pending", "pending", "pending", "done"] }] });
    const timing = fakeTiming();
    const stages: Stage[] = [];
    await run_video_job(id(), VIDEO, { onStage: (s) => stages.push(s), timing });
    expect(calls()).toEqual(["POST /jobs", "GET /jobs/{id}", "GET /jobs/{id}", "GET /jobs/{id}", "GET /jobs/{id}/result"]);
    expect(timing.slept()).toBe(3 * 1500);
    expect(stages).toEqual(["uploading", "generating", "downloading"]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("fails a failed job with the server's text and code, finally", async () => {
    await setUp({ jobs: [{ statuses: ["pending", { status: "failed", error: "content policy", code: "content_blocked" }] }] });
    const error = await run_image_job(id(), IMAGE, { fitting: identity, timing: fakeTiming() }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(GenerationError);
    expect(error).toMatchObject({ message: "content policy", code: "content_blocked", status: undefined });
    expect(is_final_generation_error(error)).toBe(true);
    expect(calls()).not.toContain("GET /jobs/{id}/result");
  }, SERVER_TEST_TIMEOUT_MS);

  it("keeps asking through 503 until the deadline's last back-off, then fails retryably", async () => {
    await setUp({ routes: { "GET /jobs/{id}": { status: 503, error: "unavailable" } } });
    const timing = fakeTiming();
    const error = await run_image_job(id(), IMAGE, { fitting: identity, timing }).catch((e: unknown) => e);
    expect(error).toMatchObject({ status: 503 });
    expect(is_final_generation_error(error)).toBe(false);
    const polls = calls().filter((c) => c === "GET /jobs/{id}").length;
    // 1 + 2 + 4 + 8 s, then 15 s each: the 600 s deadline comes before the 60th attempt.
    expect(polls).toBeGreaterThan(10);
    expect(polls).toBeLessThan(60);
    expect(timing.slept()).toBeLessThan(600_000);
  }, SERVER_TEST_TIMEOUT_MS);

  it("stops at the 60th failed poll when the deadline is far", async () => {
    await setUp({ routes: { "GET /jobs/{id}": { status: 503, error: "unavailable" } } });
    let now = 0;
    // A clock that does not move: only the attempt cap ends the calls.
    const timing: JobTiming = { now: () => now, sleep: async () => undefined, random: () => 0.5 };
    const error = await resume_job(id(), "video", { timing }).catch((e: unknown) => e);
    now += 1;
    expect(is_final_generation_error(error)).toBe(false);
    expect(calls().filter((c) => c === "GET /jobs/{id}")).toHaveLength(60);
  }, SERVER_TEST_TIMEOUT_MS);

  it("fails at once, finally, on a 404 poll", async () => {
    await setUp();
    const error = await resume_job(id(), "image", { timing: fakeTiming() }).catch((e: unknown) => e);
    expect(error).toMatchObject({ status: 404, code: "job_not_found" });
    expect(is_final_generation_error(error)).toBe(true);
    expect(calls()).toEqual(["GET /jobs/{id}"]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("never downloads for an unknown status, and leaves the job to recovery", async () => {
    await setUp({ jobs: [{ statuses: ["pending", "unknown", { other: 1 }, { status: 7 }, "queued"] }] });
    const error = await run_image_job(id(), IMAGE, { fitting: identity, timing: fakeTiming() }).catch((e: unknown) => e);
    expect(is_final_generation_error(error)).toBe(false);
    expect(calls()).not.toContain("GET /jobs/{id}/result");
    expect(calls().filter((c) => c === "GET /jobs/{id}").length).toBeGreaterThan(4);
  }, SERVER_TEST_TIMEOUT_MS);

  it("polls after an odd submit answer and downloads once a later poll says done", async () => {
    await setUp({ jobs: [{ statuses: ["queued", "unknown", "done"] }] });
    await run_image_job(id(), IMAGE, { fitting: identity, timing: fakeTiming() });
    expect(calls()).toEqual(["POST /jobs", "GET /jobs/{id}", "GET /jobs/{id}", "GET /jobs/{id}/result"]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("names a status it does not know once the retries run out, and keeps the job", async () => {
    await setUp({ jobs: [{ statuses: ["queued"] }] });
    const error = await run_image_job(id(), IMAGE, { fitting: identity, timing: fakeTiming() }).catch((e: unknown) => e);
    expect(shown((error as Error).message)).toBe("The server answered with an unknown job status (queued).");
    expect(is_final_generation_error(error)).toBe(false);
  }, SERVER_TEST_TIMEOUT_MS);

  it("times out while polling with a final error", async () => {
    await setUp({ jobs: [{ statuses: ["pending"] }] });
    const error = await run_image_job(id(), IMAGE, { fitting: identity, timing: fakeTiming() }).catch((e: unknown) => e);
    expect(error).toMatchObject({ message: "generation timed out — please try again" });
    expect(is_final_generation_error(error)).toBe(true);
    // 600 s of 1.5 s waits reach the deadline without passing it: one poll more, then the
    // check fails.
    expect(calls().filter((c) => c === "GET /jobs/{id}")).toHaveLength(401);
  }, SERVER_TEST_TIMEOUT_MS);

  it("resubmits with the same X-Job-Id when the connection dropped after the server took the job: one job, one charge", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }], routes: { "POST /jobs": [{ reset: true, handled: true }, "real"] } });
    const jobId = id();
    await run_image_job(jobId, IMAGE, { fitting: identity, timing: fakeTiming() });
    const posts = jobRequests().filter((r) => r.method === "POST");
    expect(posts.map((r) => r.headers["x-job-id"])).toEqual([jobId, jobId]);
    expect(server.jobs()[jobId]).toMatchObject({ submits: 2, charges: 1 });
  }, SERVER_TEST_TIMEOUT_MS);

  it("pauses on a refused key, then repeats the same call once the account is connected again", async () => {
    await setUp({
      routes: { "GET /jobs/{id}": [{ status: 401, error: "invalid API key", code: "invalid_api_key" }, "real"] },
    });
    const job = run_image_job(id(), IMAGE, { fitting: identity, timing: fakeTiming() });
    await until(() => expect(usePausedJobsStore.getState().pausedJobCount).toBe(1));
    expect(useAccountStore.getState().status).toBe("reauth_required");
    await useAccountStore.getState().connect(DEFAULT_KEY);
    await job;
    expect(usePausedJobsStore.getState().pausedJobCount).toBe(0);
    const polls = jobRequests().filter((r) => r.path.match(/^\/jobs\/[^/]+$/));
    expect(polls.map((r) => r.status)).toEqual([401, 200]);
    expect(new Set(polls.map((r) => r.path)).size).toBe(1);
  }, SERVER_TEST_TIMEOUT_MS);

  it("waits at least Retry-After on 429", async () => {
    await setUp({
      jobs: [{ statuses: ["pending", "done"] }],
      routes: { "GET /jobs/{id}": [{ status: 429, error: "slow down", retryAfter: 40 }, "real"] },
    });
    const timing = fakeTiming();
    await run_image_job(id(), IMAGE, { fitting: identity, timing });
    // One poll wait, then the 40 s the server asked for instead of the 1 s back-off.
    expect(timing.slept()).toBe(1500 + 40_000);
  }, SERVER_TEST_TIMEOUT_MS);
});

describe("the result download", () => {
  const le32 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, n >>> 24];
  const bytes = (...parts: (string | number[])[]) =>
    Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? Array.from(p, (c) => c.charCodeAt(0)) : p)));
  type Runner = (jobId: string) => Promise<{ file: File }>;
  const image: Runner = (jobId) => run_image_job(jobId, IMAGE, { fitting: identity, timing: fakeTiming() });
  const video: Runner = (jobId) => run_video_job(jobId, VIDEO, { timing: fakeTiming() });
  const model: Runner = (jobId) => run_3d_job(jobId, { model: "stand-in/mesh-3d", prompt: "a chair", sources: [] }, { fitting: identity, timing: fakeTiming() });
  it.each([
    ["video/webm", bytes([0x1a, 0x45, 0xdf, 0xa3], "webm"), video, "webm"],
    ["video/quicktime", bytes([0, 0, 0, 20], "ftypqt  ", [0, 0, 0, 0], "qt  "), video, "mp4"],
    ["image/jpeg", bytes([0xff, 0xd8, 0xff, 0xd9]), image, "jpg"],
    ["image/webp", bytes("RIFF", le32(12), "WEBPVP8L", le32(0)), image, "webp"],
    ["model/gltf-binary", bytes("glTF", le32(2), le32(12)), model, "glb"],
  ] as const)("names a %s result by its type", async (type, body, run, extension) => {
    await setUp({ jobs: [{ statuses: ["done"], result: { type, base64: base64(body) } }] });
    const jobId = id();
    const { file } = await run(jobId);
    expect(file.name).toBe(`${jobId}.${extension}`);
    expect(file.type).toBe(type);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(body);
  }, SERVER_TEST_TIMEOUT_MS);

  it.each([
    ["a video job answered with a web page", video, { type: "text/html", body: "<html><body>502 Bad Gateway</body></html>" }],
    ["a video job answered with a PNG", video, { type: "video/mp4", base64: base64(pngImage()) }],
    ["an image job answered with the first 300 bytes of a 1024 × 1024 PNG", image, { type: "image/png", base64: base64(pngImage(1024, 1024).subarray(0, 300)) }],
    ["an image job answered with a web page", image, { type: "image/png", body: "<html></html>" }],
    ["a 3D job answered with a web page", model, { type: "model/gltf-binary", body: "<html>this is not a model</html>" }],
    ["a resumed video job answered with a web page", (jobId: string) => resume_job(jobId, "video", { timing: fakeTiming() }), { type: "text/html", body: "<html></html>" }],
  ] as const)("fails %s at once, without retrying, and keeps the job", async (_name, run, result) => {
    // A job already known to the stand-in: a submit of its id is that job, a resume finds it.
    const jobId = id();
    await setUp({ jobs: [{ id: jobId, statuses: ["done"], result }] });
    const error = await run(jobId).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UnreadableResultError);
    expect(is_final_generation_error(error)).toBe(false);
    expect(calls().filter((c) => c === "GET /jobs/{id}/result")).toHaveLength(1);
  }, SERVER_TEST_TIMEOUT_MS);

  it("names a video result typed as no video by its container", async () => {
    await setUp({ jobs: [{ statuses: ["done"], result: { type: "text/html", base64: base64(mp4Shaped(4096)) } }] });
    const jobId = id();
    const { file } = await video(jobId);
    expect([file.name, file.type]).toEqual([`${jobId}.mp4`, "video/mp4"]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("names a result without a type .jpg, typed application/octet-stream", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }], routes: { "GET /jobs/{id}/result": { headers: { "Content-Type": null } } } });
    const jobId = id();
    const { file } = await run_image_job(jobId, IMAGE, { fitting: identity, timing: fakeTiming() });
    expect(file.name).toBe(`${jobId}.jpg`);
    expect(file.type).toBe("application/octet-stream");
  }, SERVER_TEST_TIMEOUT_MS);

  it("reports progress with the total when the length is known, without it when not", async () => {
    const size = 3 * 1024 * 1024 + 5;
    const big = { type: "video/mp4", base64: base64(mp4Shaped(size, 3)) };
    for (const contentLength of [undefined, false]) {
      await setUp({ jobs: [{ statuses: ["done"], result: { ...big, ...(contentLength === false ? { contentLength } : {}) } }] });
      const progress: DownloadProgress[] = [];
      await run_video_job(id(), VIDEO, {
        onDownloadProgress: (p) => progress.push(p),
        timing: fakeTiming(),
      });
      const total = contentLength === false ? null : size;
      expect(progress[0]).toEqual({ transferredBytes: 0, totalBytes: total });
      expect(progress.at(-1)).toEqual({ transferredBytes: size, totalBytes: total });
      expect(progress.length).toBeGreaterThan(2);
    }
  }, SERVER_TEST_TIMEOUT_MS);

  it("starts a retried download from the first byte", async () => {
    await setUp({
      jobs: [{ statuses: ["done"], result: { type: "video/mp4", base64: base64(mp4Shaped(200_000, 9)) } }],
      routes: { "GET /jobs/{id}/result": [{ endAfter: 70_000 }, "real"] },
    });
    const { file } = await video(id());
    const results = jobRequests().filter((r) => r.path.endsWith("/result"));
    expect(results).toHaveLength(2);
    expect(file.size).toBe(200_000);
    const served = await fetch(`${server.origin}${results[1].path}`, { headers: { "X-Korvane-Api-Key": DEFAULT_KEY } });
    expect(Buffer.from(await file.arrayBuffer()).equals(Buffer.from(await served.arrayBuffer()))).toBe(true);
  }, SERVER_TEST_TIMEOUT_MS);

  it("refuses a result larger than the save commands can carry, finally", async () => {
    await setUp({ jobs: [{ statuses: ["done"], result: { type: "video/mp4", bytes: 800 * 1024 * 1024, fill: " " } }] });
    const error = await run_video_job(id(), VIDEO, { timing: fakeTiming() }).catch(
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(GenerationError);
    expect(shown((error as Error).message)).toMatch(/800\.0 MB/);
    expect(is_final_generation_error(error)).toBe(true);
  }, SERVER_TEST_TIMEOUT_MS);
});

describe("the forms as the server receives them", () => {
  it("sends the image fields in their order, with roles only for one role per object image", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }] });
    const values = {
      ...IMAGE,
      camera: { orbit: 10, elevation: 0, distance: 1, pan: 0, tilt: 0, roll: 0 },
      supportsThinkingLevel: true,
      thinkingLevel: "high",
      presets: [{ presetId: "p1", axes: {} }],
      personalPresetSelections: [{ preset_id: "mine", modifier_ids: ["m"] }],
      params: { seed: 3, undeclared: 1 },
      declaredParameterIds: ["seed"],
      baseImage: png(),
      objectImages: [png("o1.png"), png("o2.png")],
      characterImages: [png("c.png")],
      styleImages: [png("s.png")],
      objectImageRoles: ["structure", "materials"],
      masks: [{ instruction: "make it blue", file: png("m.png") }],
      renderPasses: [{ id: "depth", file: png("d.png") }],
    };
    await run_image_job(id(), values, { fitting: identity, timing: fakeTiming() });
    expect(fields()).toEqual([
      "camera", "prompt", "model", "aspect_ratio", "image_size", "thinking_level", "presets", "personal_preset_selections",
      "params", "base_image", "object_images", "object_images", "character_images", "style_images", "object_image_roles",
      "mask_texts", "mask_images", "render_pass_ids", "render_pass_images",
    ]);
    const params = jobRequests()[0].multipart!.find((f) => f.name === "params");
    expect(JSON.parse(params!.value as string)).toEqual({ seed: 3 });

    await run_image_job(id(), { ...IMAGE, objectImages: [png("o1.png"), png("o2.png")], objectImageRoles: ["structure"] }, {
      fitting: identity,
      timing: fakeTiming(),
    });
    expect(fields(1)).toEqual(["prompt", "model", "aspect_ratio", "image_size", "object_images", "object_images"]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("builds the video form again for every submit attempt", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }], routes: { "POST /jobs": [{ status: 503, error: "busy" }, "real"] } });
    const values = {
      prompt: "waves",
      model: VIDEO_MODEL,
      aspectRatio: "16:9",
      durationSeconds: 8,
      resolution: "1080p",
      previousInteractionId: "interaction-1",
      params: { seed: 1 },
      beats: [{ start: 0, end: 4, text: "calm", presets: [] }],
      avoid: ["rain"],
      firstFrame: png("first.png"),
      lastFrame: png("last.png"),
      referenceVideos: [new File(["v"], "ref.mp4", { type: "video/mp4" })],
      referenceAudios: [new File(["a"], "ref.wav", { type: "audio/wav" })],
    };
    await run_video_job(id(), values, { timing: fakeTiming() });
    const expected = [
      "prompt", "model", "aspect_ratio", "duration_seconds", "resolution", "previous_interaction_id", "params", "beats", "avoid",
      "base_image", "last_frame", "reference_videos", "reference_audios",
    ];
    expect(fields(0)).toEqual(expected);
    expect(fields(1)).toEqual(expected);
    const files = (n: number) => jobRequests().filter((r) => r.method === "POST")[n].multipart!.filter((f) => "sha256" in f);
    expect(files(1).map((f) => f.size)).toEqual(files(0).map((f) => f.size));
  }, SERVER_TEST_TIMEOUT_MS);

  it("sends an extension's fields first, and refuses an invalid extension before any call", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }] });
    const video = new File(["mp4"], "source.mp4", { type: "video/mp4" });
    const values = { prompt: "continue", model: "gemini-omni-1.1-flash", inputVideo: video, avoid: ["x"] };
    await run_video_edit_job(id(), values, 5, { timing: fakeTiming() });
    expect(fields()).toEqual(["video_operation", "duration_seconds", "resolution", "aspect_ratio", "prompt", "model", "input_video", "avoid"]);
    const before = jobRequests().length;
    for (const [bad, seconds] of [
      [{ ...values, inputVideo: null }, 5],
      [{ ...values, previousInteractionId: "i-1" }, 5],
      [values, 2],
      [values, 11],
      [values, 4.5],
    ] as const) {
      await expect(run_video_edit_job(id(), bad, seconds, { timing: fakeTiming() })).rejects.toThrow("Invalid extension request");
    }
    expect(jobRequests()).toHaveLength(before);
  }, SERVER_TEST_TIMEOUT_MS);

  it("checks the 3D inputs before any call, and returns no interaction id", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }] });
    const small: ImageFitting = { ...identity, measure: async () => ({ width: 127, height: 900 }) };
    const cases: [Parameters<typeof run_3d_job>[1], ImageFitting, string][] = [
      [{ model: "m3d", prompt: "", sources: [png(), png()] }, identity, "Too many input images"],
      [{ model: "m3d", prompt: "a chair", sources: [png()] }, identity, "Provide exactly one prompt or image"],
      [{ model: "m3d", prompt: "  ", sources: [] }, identity, "Provide exactly one prompt or image"],
      [{ model: "m3d", prompt: " ", sources: [png()], exclusivePromptOrImage: false }, identity, "A prompt is required"],
      [{ model: "m3d", prompt: "", sources: [png()] }, small, "The source image must be at least 128 pixels on each side"],
    ];
    for (const [values, fitting, message] of cases) {
      await expect(run_3d_job(id(), values, { fitting, timing: fakeTiming() })).rejects.toThrow(message);
    }
    expect(jobRequests()).toEqual([]);
    const result = await run_3d_job(
      id(),
      { model: "stand-in/mesh-3d", prompt: " a chair ", sources: [png("a.png"), png("b.png")], exclusivePromptOrImage: false, maxImages: 2, params: { q: 1 } },
      { fitting: identity, timing: fakeTiming() },
    );
    expect(result.interactionId).toBe("");
    expect(fields()).toEqual(["model", "prompt", "base_image", "object_images", "params"]);
    expect(jobRequests()[0].multipart!.find((f) => f.name === "prompt")!.value).toBe("a chair");
  }, SERVER_TEST_TIMEOUT_MS);

  it("sends a tool job's source as source.png when it has no name", async () => {
    await setUp({ jobs: [{ statuses: ["done"] }] });
    await run_tool_job(id(), { model: "tool-upscale", source: new File([new Uint8Array([1])], "", { type: "image/png" }), prompt: "  " }, {
      fitting: identity,
      timing: fakeTiming(),
    });
    expect(fields()).toEqual(["model", "base_image"]);
    expect(jobRequests()[0].multipart![1].filename).toBe("source.png");
  }, SERVER_TEST_TIMEOUT_MS);
});
