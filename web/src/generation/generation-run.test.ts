import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "@/i18n";
import { useNotificationStore } from "@/notifications";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useActivityStore } from "./activity-store";
import { GenerationError, GenerationPreflightError, UnreadableResultError } from "./errors";
import { type GenerationRun, run_generation } from "./generation-run";
import { usePendingJobsStore } from "./pending-jobs-store";

const FOLDER = "/gallery";
const file = new File([new Uint8Array([1])], "x.png", { type: "image/png" });

function request(overrides: Partial<GenerationRun> = {}): GenerationRun {
  return {
    galleryFolder: FOLDER,
    modality: "image",
    operation: "image-generation",
    modelId: "img-model",
    metadata: { schemaVersion: "1.0", prompt: "fox", generationId: "stale" },
    kind: "image",
    viewResult: () => undefined,
    run: async () => ({ file, interactionId: "interaction-1" }),
    save: async () => `${FOLDER}/saved.png`,
    ...overrides,
  };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  installFakeTransport({ validate_gallery_folder: () => null, log_client_error: () => null });
  usePendingJobsStore.setState({ jobs: [] });
  useActivityStore.setState({ entries: [] });
  useNotificationStore.setState({ notifications: [] });
});
afterEach(() => consoleError.mockRestore());

describe("run_generation", () => {
  it("remembers the job while it runs, saves with the interaction id, then forgets it", async () => {
    let seenWhileRunning: unknown[] = [];
    const save = vi.fn(async () => `${FOLDER}/saved.png`);
    const result = await run_generation(
      request({
        run: async (jobId) => {
          seenWhileRunning = usePendingJobsStore.getState().jobs.map((j) => [j.jobId === jobId, j.metadata.generationId]);
          return { file, interactionId: "interaction-1" };
        },
        save,
      }),
    );
    expect(seenWhileRunning).toEqual([[true, null]]);
    expect(save).toHaveBeenCalledWith(FOLDER, file, { schemaVersion: "1.0", prompt: "fox", generationId: "interaction-1" });
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries[0]).toMatchObject({ id: result.jobId, status: "completed", saveState: "saved", resultPath: `${FOLDER}/saved.png` });
    expect(useNotificationStore.getState().notifications).toHaveLength(1);
  });

  it("stops before anything is remembered when the gallery folder fails its check", async () => {
    const run = vi.fn();
    for (const folder of [null, "/not-writable"]) {
      installFakeTransport({ validate_gallery_folder: () => Promise.reject("folder is not writable") });
      const error = await run_generation(request({ galleryFolder: folder, run })).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(GenerationPreflightError);
    }
    expect(run).not.toHaveBeenCalled();
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries).toEqual([]);
  });

  it("forgets a job lost for good and keeps one only interrupted", async () => {
    const final = new GenerationError("content policy", { code: "content_blocked" });
    await expect(run_generation(request({ run: async () => Promise.reject(final) }))).rejects.toBe(final);
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries[0]).toMatchObject({ status: "failed", error: "content policy" });

    const offline = new TypeError("network down");
    await expect(run_generation(request({ run: async () => Promise.reject(offline) }))).rejects.toBe(offline);
    expect(usePendingJobsStore.getState().jobs).toHaveLength(1);
    expect(useActivityStore.getState().entries[1].status).toBe("recovering");
  });

  it("keeps the job for recovery when saving fails; only the gallery's own failure asks for a folder", async () => {
    const unreadable = new UnreadableResultError(new DOMException("The source image could not be decoded."));
    const cases: [string, unknown, (error: unknown) => void][] = [
      ["the save command fails", "disk full", (e) => expect((e as Error).message).toBe(i18n.t("saveToGallery.galleryUnavailable"))],
      ["the result is not an image", unreadable, (e) => expect(e).toBe(unreadable)],
    ];
    for (const [name, failure, check] of cases) {
      usePendingJobsStore.setState({ jobs: [] });
      useActivityStore.setState({ entries: [] });
      const error = await run_generation(request({ save: async () => Promise.reject(failure) })).catch((e: unknown) => e);
      check(error);
      expect(consoleError, name).toHaveBeenCalledWith("Auto-save to gallery failed", failure);
      expect(usePendingJobsStore.getState().jobs, name).toHaveLength(1);
      expect(useActivityStore.getState().entries[0].status, name).toBe("recovering");
    }
  });
});
