// Recovery at start: each test is a fresh page (new module instances) over store files seeded
// as an earlier run left them, against the stand-in API server. The clock is faked.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_KEY, mp4Shaped, pngImage } from "../../../tests/fixtures/api-server/main.mjs";
import { type FakeStorePlugin, createFakeStorePlugin } from "@/platform/testing/fake-store-plugin";
import type { FakeHandler } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { type ApiStandIn, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import type { ActivityEntry, PendingJob } from "./job-records";

// The hook runs on the real clock; the other cases give this one.
const NOW = Date.now();
const HOUR = 3_600_000;
const FOLDER = "/home/user/Pictures/Korvane";

let server: ApiStandIn;
beforeAll(async () => {
  server = await startApiServer({});
}, SERVER_TEST_TIMEOUT_MS);
afterAll(() => server.close());

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => consoleError.mockRestore());

const record = (state: Record<string, unknown>) => JSON.stringify({ state, version: 0 });

function seed(jobs: unknown[], entries: unknown[] = [], settings: Record<string, unknown> = { galleryFolder: FOLDER }) {
  return createFakeStorePlugin({
    "settings.json": {
      "korvane-pending-jobs": record({ jobs }),
      "korvane-settings": JSON.stringify({ state: settings, version: 1 }),
    },
    "activity.json": { "korvane-activity": record({ entries }) },
  });
}

const pending = (jobId: string, modality: PendingJob["modality"], ageMs: number, extra: Partial<PendingJob> = {}): PendingJob => ({
  jobId,
  modality,
  submittedAt: NOW - ageMs,
  metadata: { schemaVersion: "1.0", model: `${modality}-model`, prompt: "p", generationId: null },
  ...extra,
});

interface Saved {
  kind: string;
  name: string;
  metadata: unknown;
}

// A fresh page over `plugin`, with the account connected and recording savers.
async function loadPage(plugin: FakeStorePlugin, handlers: Record<string, FakeHandler> = {}) {
  vi.resetModules();
  const { installStandInTransport } = await import("@/test/stand-in-page");
  const errors: { context: string; message: string }[] = [];
  const page = installStandInTransport(server, {
    handlers: {
      ...plugin.handlers,
      log_client_error: (args) => {
        errors.push(args as { context: string; message: string });
        return null;
      },
      discard_video_extension: () => null,
      ...handlers,
    },
  });
  const generation = await import("./index");
  const recovery = await import("./recovery");
  const account = await import("@/account");
  const settings = await import("@/state/settings-store");
  const testing = await import("@testing-library/react");
  const { i18n } = await import("@/i18n");
  await account.useAccountStore.getState().connect(DEFAULT_KEY);
  const saved: Saved[] = [];
  const saver = (kind: string) => async (_folder: string, file: File, metadata: unknown) => {
    saved.push({ kind, name: file.name, metadata });
    return `${FOLDER}/${kind}-${saved.length}`;
  };
  const savers = {
    saveImage: saver("image"),
    saveVideo: saver("video"),
    save3d: async (file: File, metadata: unknown) => {
      saved.push({ kind: "3d", name: file.name, metadata });
    },
    assembleExtension: async (_jobId: string, file: File) => new File([file], "assembled.mp4", { type: "video/mp4" }),
  };
  const timing = { now: () => NOW, sleep: async () => undefined, random: () => 0.5 };
  const recover = async (options: Parameters<typeof recovery.recover_pending_jobs>[1] = {}) => {
    await recovery.job_stores_loaded();
    return recovery.recover_pending_jobs(FOLDER, { now: () => NOW, timing, savers, ...options });
  };
  return { ...generation, ...recovery, ...settings, ...testing, i18n, page, errors, saved, savers, recover };
}

const jobs = (page: Awaited<ReturnType<typeof loadPage>>) => page.usePendingJobsStore.getState().jobs.map((j) => j.jobId);
const entry = (page: Awaited<ReturnType<typeof loadPage>>, id: string) =>
  page.useActivityStore.getState().entries.find((e) => e.id === id);
const uuid = () => crypto.randomUUID();
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

describe("recover_pending_jobs", () => {
  it("resumes a job 23 h 59 min old and expires one exactly 24 h old, discarding its extension", async () => {
    const young = uuid();
    const old = uuid();
    server.setScenario({ jobs: [{ id: young, statuses: ["done"] }, { id: old, statuses: ["done"] }] });
    const page = await loadPage(seed([pending(young, "image", 24 * HOUR - 60_000), pending(old, "video", 24 * HOUR, { videoExtension: true })]));
    const outcome = await page.recover();
    expect(outcome).toEqual({ recovered: 1, discarded: 1 });
    expect(page.saved.map((s) => s.kind)).toEqual(["image"]);
    // The stored record is saved unchanged.
    expect(page.saved[0].metadata).toEqual(pending(young, "image", 0).metadata);
    expect(entry(page, young)).toMatchObject({ status: "completed", saveState: "saved", resultPath: `${FOLDER}/image-1` });
    expect(entry(page, old)).toMatchObject({ status: "expired", operation: "video-generation" });
    expect(page.page.fake.callsTo("discard_video_extension").map((c) => c.args)).toEqual([{ jobId: old }]);
    expect(jobs(page)).toEqual([]);
    // Only the young job was asked for; the expired one never.
    expect(server.journal().filter((r) => r.path.includes(old))).toEqual([]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("recreates a lost activity entry from the job: operation by modality, start = submission", async () => {
    const image = uuid();
    const model = uuid();
    server.setScenario({ jobs: [{ id: image, statuses: ["done"] }, { id: model, model: "stand-in/mesh-3d", statuses: ["done"] }] });
    const page = await loadPage(seed([pending(image, "image", HOUR), pending(model, "3d", 2 * HOUR, { metadata: { model: "m3d", name: "model-3d-1.glb" } })]));
    await page.recover();
    expect(entry(page, image)).toMatchObject({ operation: "image-generation", modelId: "image-model", startedAt: NOW - HOUR, status: "completed" });
    expect(entry(page, model)).toMatchObject({ operation: "3d-generation", modelId: "m3d", startedAt: NOW - 2 * HOUR, status: "completed" });
    expect(entry(page, model)?.resultPath).toBeUndefined();
    expect(page.saved.find((s) => s.kind === "3d")?.metadata).toEqual({ model: "m3d", name: "model-3d-1.glb" });
  }, SERVER_TEST_TIMEOUT_MS);

  it("forgets a job the server no longer knows, keeps one it cannot reach, and reports both", async () => {
    const unknown = uuid();
    const unreachable = uuid();
    server.setScenario({
      jobs: [{ id: unreachable, statuses: ["pending"] }],
      routes: { [`GET /jobs/${unreachable}`]: { status: 503, error: "unavailable" } },
    });
    const before: ActivityEntry = {
      id: unreachable, operation: "video-edit", modelId: "m", startedAt: NOW - HOUR, status: "recovering", updatedAt: NOW - HOUR, seen: true,
    };
    const page = await loadPage(seed([pending(unknown, "image", HOUR), pending(unreachable, "video", HOUR)], [before]));
    expect(await page.recover()).toEqual({ recovered: 0, discarded: 1 });
    expect(jobs(page)).toEqual([unreachable]);
    expect(entry(page, unknown)).toMatchObject({ status: "failed", error: "job not found" });
    expect(entry(page, unreachable)).toMatchObject({ status: "recovering", operation: "video-edit" });
    expect(page.errors.map((e) => e.context)).toEqual([
      `job recovery failed (job=${unknown} modality=image)`,
      `job recovery failed (job=${unreachable} modality=video)`,
    ]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("keeps a job whose result is not what it makes, and saves it at a start that gets the whole result", async () => {
    const image = uuid();
    const video = uuid();
    const png = pngImage(1024, 1024);
    const answer = (imageResult: object, videoResult: object) =>
      server.setScenario({
        jobs: [
          { id: image, statuses: ["done"], result: imageResult },
          { id: video, statuses: ["done"], result: videoResult },
        ],
      });
    answer({ type: "image/png", base64: base64(png.subarray(0, 300)) }, { type: "text/html", body: "<html>502 Bad Gateway</html>" });
    const files = seed([pending(image, "image", HOUR), pending(video, "video", HOUR)]);
    const first = await loadPage(files);
    expect(await first.recover()).toEqual({ recovered: 0, discarded: 0 });
    expect(first.saved).toEqual([]);
    expect(jobs(first)).toEqual([image, video]);
    expect([entry(first, image)?.status, entry(first, video)?.status]).toEqual(["recovering", "recovering"]);

    answer({ type: "image/png", base64: base64(png) }, { type: "video/mp4", base64: base64(mp4Shaped(4096)) });
    const second = await loadPage(files);
    expect(await second.recover()).toEqual({ recovered: 2, discarded: 0 });
    expect(second.saved.map((s) => s.name)).toEqual([`${image}.png`, `${video}.mp4`]);
    expect(jobs(second)).toEqual([]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("keeps a finished job whose result has no saver yet", async () => {
    const model = uuid();
    const extension = uuid();
    server.setScenario({
      jobs: [{ id: model, model: "stand-in/mesh-3d", statuses: ["done"] }, { id: extension, model: "gemini-omni-1.1-flash", statuses: ["done"] }],
    });
    const page = await loadPage(seed([pending(model, "3d", HOUR), pending(extension, "video", HOUR, { videoExtension: true })]));
    const outcome = await page.recover({ savers: { ...page.savers, save3d: null, assembleExtension: null } });
    expect(outcome).toEqual({ recovered: 0, discarded: 0 });
    expect(jobs(page)).toEqual([model, extension]);
    expect(page.errors.map((e) => e.message)).toEqual([
      "MissingSaverError: no saver for 3D results is available yet",
      "MissingSaverError: no saver for video extension results is available yet",
    ]);
    expect(page.page.fake.callsTo("discard_video_extension")).toEqual([]);
  }, SERVER_TEST_TIMEOUT_MS);

  it("assembles an extension before saving it, then discards its folder", async () => {
    const extension = uuid();
    server.setScenario({ jobs: [{ id: extension, statuses: ["done"], result: { type: "video/mp4", base64: base64(mp4Shaped(4096)) } }] });
    const page = await loadPage(seed([pending(extension, "video", HOUR, { videoExtension: true })]));
    await page.recover();
    expect(page.saved.map((s) => s.name)).toEqual(["assembled.mp4"]);
    expect(page.page.fake.callsTo("discard_video_extension").map((c) => c.args)).toEqual([{ jobId: extension }]);
  }, SERVER_TEST_TIMEOUT_MS);
});

describe("the stores read back", () => {
  it("drop entries that are not well formed, ids that are not canonical UUIDs among them", async () => {
    const good = uuid();
    const page = await loadPage(
      seed(
        [
          pending(good, "image", HOUR),
          pending("../../v1/me", "image", HOUR),
          pending(`${uuid()}/result`, "image", HOUR),
          { ...pending(uuid(), "image", HOUR), modality: "audio" },
          { ...pending(uuid(), "image", HOUR), submittedAt: "yesterday" },
          { ...pending(uuid(), "image", HOUR), metadata: "{}" },
          null,
        ],
        [{ id: good, operation: "image-generation", modelId: "m", startedAt: 1, status: "done", updatedAt: 1, seen: false }],
      ),
    );
    await page.job_stores_loaded();
    expect(jobs(page)).toEqual([good]);
    expect(page.useActivityStore.getState().entries).toEqual([]);
    expect(page.errors.map((e) => `${e.context}: ${e.message}`).sort()).toEqual([
      "activity: dropped 1 unreadable entries",
      "pending jobs: dropped 6 unreadable entries",
    ]);
  });
});

describe("the start-up fix-up", () => {
  it("turns entries left running into recovering (job kept) or failed (job gone), which can be cleared", async () => {
    const kept = uuid();
    const gone = uuid();
    const running = (id: string): ActivityEntry => ({
      id, operation: "image-generation", modelId: "m", startedAt: NOW - HOUR, status: "running", updatedAt: NOW - HOUR, seen: true,
    });
    const page = await loadPage(seed([pending(kept, "image", HOUR)], [running(kept), running(gone)], {}));
    page.renderHook(() => page.useInterruptedJobsFixup());
    await until(() => expect(entry(page, gone)?.status).toBe("failed"));
    expect(entry(page, gone)).toMatchObject({ error: "Interrupted — the app closed before this finished.", seen: false });
    expect(entry(page, kept)?.status).toBe("recovering");
    page.act(() => {
      page.useActivityStore.getState().clearFinished();
    });
    expect(page.useActivityStore.getState().entries.map((e) => e.id)).toEqual([kept]);
  });
});

describe("the page's recovery", () => {
  it("waits for both stores to have read their files before touching them", async () => {
    const job = uuid();
    const other = uuid();
    server.setScenario({ jobs: [{ id: job, statuses: ["done"] }] });
    const plugin = seed(
      [pending(job, "image", HOUR)],
      [{ id: other, operation: "video-generation", modelId: "v", startedAt: 1, status: "completed", updatedAt: 2, seen: true }],
    );
    const gate = deferred<void>();
    const page = await loadPage(plugin, {
      "plugin:store|load": async (args) => {
        if ((args as { path: string }).path === "activity.json") await gate.promise;
        return plugin.handlers["plugin:store|load"](args);
      },
    });
    page.link_recovery_savers(page.savers);
    const run = page.start_job_recovery(FOLDER);
    await until(() => expect(page.usePendingJobsStore.persist.hasHydrated()).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(server.journal().filter((r) => r.path.startsWith("/jobs"))).toEqual([]);
    gate.resolve();
    expect(await run).toBe(1);
    expect(page.useActivityStore.getState().entries.map((e) => [e.id, e.status])).toEqual([
      [other, "completed"],
      [job, "completed"],
    ]);
  }, SERVER_TEST_TIMEOUT_MS);
});
