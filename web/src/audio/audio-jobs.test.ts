// The audio job's poll and save against the stand-in API server: what it makes of each status,
// how many calls it makes, and exactly what it hands the save command.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_KEY } from "../../../tests/fixtures/api-server/main.mjs";
import { useAccountStore } from "@/account";
import { GALLERY_CHANGED_EVENT, type Stage, type Transcript, UnreadableResultError } from "@/generation";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { AUDIO_POLL_INTERVAL_MS, AUDIO_POLL_ROUNDS, poll_audio_job, request_audio_quote, submit_audio_job } from "./audio-jobs";
import { type AudioJobReceipt, useAudioReceiptsStore } from "./audio-receipts-store";

const JOB = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
const TIME = Date.UTC(2026, 0, 2, 9, 30);

let server: ApiStandIn;
beforeAll(async () => {
  server = await startApiServer({});
}, SERVER_TEST_TIMEOUT_MS);
afterAll(() => server.close());

let saves: Record<string, unknown>[];
let saveFails: boolean;

async function setUp(scenario: Record<string, unknown>) {
  server.setScenario(scenario);
  saves = [];
  saveFails = false;
  installStandInTransport(server, {
    handlers: {
      validate_gallery_folder: () => null,
      save_generation_audio: (args) => {
        if (saveFails) throw "Invalid audio result";
        saves.push(args as Record<string, unknown>);
        return `/g/korvane-${JOB}.audio.json`;
      },
    },
  });
  await useAccountStore.getState().connect(DEFAULT_KEY);
  await until(() => expect(server.journal().every((r) => r.status !== null)).toBe(true));
  useAudioReceiptsStore.setState({ history: [] });
}

const receipt = (task: AudioJobReceipt["task"]): AudioJobReceipt => {
  const entry: AudioJobReceipt = { id: JOB, name: "Grok Speech-to-Text", task, time: TIME, status: "pending" };
  useAudioReceiptsStore.getState().remember(entry);
  return entry;
};

const seeded = (task: string, statuses: unknown[], extra: Record<string, unknown> = {}) => ({
  jobs: [{ id: JOB, key: DEFAULT_KEY, task, statuses, ...extra }],
});

function hooks() {
  const seen = { stages: [] as Stage[], slept: [] as number[], results: [] as [Blob, Transcript | null][], charged: [] as number[], saved: [] as boolean[] };
  return {
    seen,
    hooks: {
      galleryFolder: () => "/g",
      onStage: (stage: Stage) => seen.stages.push(stage),
      onResult: (blob: Blob, transcript: Transcript | null) => seen.results.push([blob, transcript]),
      onCharged: (credits: number) => seen.charged.push(credits),
      onSaved: (ok: boolean) => seen.saved.push(ok),
      sleep: async (ms: number) => {
        seen.slept.push(ms);
      },
    },
  };
}

const statusCalls = () => server.journal().filter((r) => r.method === "GET" && r.path === `/jobs/${JOB}`).length;
const stored = () => useAudioReceiptsStore.getState().history.find((r) => r.id === JOB);

describe("polling an audio job", () => {
  it(
    "downloads a finished transcription, keeps its captions and saves the JSON with the source and the record",
    async () => {
      await setUp(seeded("transcription", ["pending", "pending", { status: "done", credits_charged: 0.4 }]));
      const source = new File([new Uint8Array([82, 73, 70, 70, 1, 2])], "talk.wav", { type: "audio/wav" });
      let changed = 0;
      const count = () => (changed += 1);
      window.addEventListener(GALLERY_CHANGED_EVENT, count);
      const { seen, hooks: h } = hooks();
      try {
        await poll_audio_job(receipt("transcription"), source, h);
      } finally {
        window.removeEventListener(GALLERY_CHANGED_EVENT, count);
      }
      expect(statusCalls()).toBe(3);
      expect(seen.slept).toEqual([AUDIO_POLL_INTERVAL_MS, AUDIO_POLL_INTERVAL_MS]);
      expect(seen.stages).toEqual(["generating", "downloading", "saving"]);
      const [[blob, transcript]] = seen.results;
      expect(transcript).toEqual({ text: "hello from the stand-in", captions: [{ start: 0, end: 1.4, text: "hello from the stand-in" }] });
      expect(blob.type).toBe("application/json");
      expect(seen.charged).toEqual([0.4]);
      expect(seen.saved).toEqual([true]);
      expect(changed).toBe(1);

      expect(saves).toHaveLength(1);
      const [save] = saves;
      expect(Object.keys(save).sort()).toEqual(
        ["audioBase64", "extension", "folder", "jobId", "metadataJson", "sourceBase64", "sourceExtension"].sort(),
      );
      expect(save).toMatchObject({ folder: "/g", jobId: JOB, extension: "json", sourceExtension: "wav", sourceBase64: btoa("RIFF\x01\x02") });
      expect(JSON.parse(atob(save.audioBase64 as string))).toMatchObject({ text: "hello from the stand-in" });
      expect(JSON.parse(save.metadataJson as string)).toEqual({
        task: "transcription",
        model: "Grok Speech-to-Text",
        jobId: JOB,
        createdAt: "2026-01-02T09:30:00.000Z",
        creditsCharged: 0.4,
        transcript: "hello from the stand-in",
      });
      expect(stored()).toMatchObject({ status: "done", creditsCharged: 0.4 });
    },
    SERVER_TEST_TIMEOUT_MS,
  );

  it(
    "saves a speech result as WAV without a source, and keeps the result when the save fails",
    async () => {
      await setUp(seeded("speech", ["done"]));
      saveFails = true;
      const { seen, hooks: h } = hooks();
      await poll_audio_job(receipt("speech"), null, h);
      expect(seen.results[0]?.[0].type).toBe("audio/wav");
      expect(seen.results[0]?.[1]).toBeNull();
      expect(seen.saved).toEqual([false]);
      expect(stored()?.status).toBe("done");

      saveFails = false;
      await poll_audio_job(receipt("speech"), null, hooks().hooks);
      expect(saves[0]).not.toHaveProperty("sourceBase64");
      expect(saves[0]).toMatchObject({ extension: "wav" });
    },
    SERVER_TEST_TIMEOUT_MS,
  );

  it(
    "neither shows nor saves a result that is not audio, and saves the audio a later poll gets",
    async () => {
      await setUp(seeded("music", ["done"], { result: { type: "audio/mpeg", body: "<html><body>502 Bad Gateway</body></html>" } }));
      const { seen, hooks: h } = hooks();
      const error = await poll_audio_job(receipt("music"), null, h).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(UnreadableResultError);
      expect(seen.results).toEqual([]);
      expect(seen.saved).toEqual([]);
      expect(saves).toEqual([]);
      expect(stored()?.status).toBe("pending");

      server.setScenario(seeded("music", ["done"]));
      const later = hooks();
      await poll_audio_job(receipt("music"), null, later.hooks);
      expect(later.seen.saved).toEqual([true]);
      expect(saves).toHaveLength(1);
      expect(stored()?.status).toBe("done");
    },
    SERVER_TEST_TIMEOUT_MS,
  );

  it(
    "fails with the status's code and marks the receipt failed",
    async () => {
      await setUp(seeded("music", ["pending", { status: "failed", code: "provider_rejected" }]));
      const error = await poll_audio_job(receipt("music"), null, hooks().hooks).catch((e: unknown) => e);
      expect(error).toMatchObject({ message: "Failed", code: "provider_rejected" });
      expect(stored()?.status).toBe("failed");
      expect(saves).toEqual([]);
    },
    SERVER_TEST_TIMEOUT_MS,
  );

  it(
    "gives up as pending after 600 rounds",
    async () => {
      await setUp(seeded("speech", ["pending"]));
      const { seen, hooks: h } = hooks();
      const error = await poll_audio_job(receipt("speech"), null, h).catch((e: unknown) => e);
      expect(error).toMatchObject({ message: "Pending", code: "audio_pending" });
      expect(statusCalls()).toBe(AUDIO_POLL_ROUNDS);
      expect(seen.slept).toHaveLength(AUDIO_POLL_ROUNDS - 1);
      expect(stored()?.status).toBe("pending");
    },
    60_000,
  );

  it(
    "ends at the first failed call, leaving the receipt pending",
    async () => {
      await setUp({ ...seeded("speech", ["pending"]), routes: { [`GET /jobs/${JOB}`]: ["real", { status: 502 }] } });
      const error = await poll_audio_job(receipt("speech"), null, hooks().hooks).catch((e: unknown) => e);
      expect(error).toMatchObject({ status: 502 });
      expect(statusCalls()).toBe(2);
      expect(stored()?.status).toBe("pending");
    },
    SERVER_TEST_TIMEOUT_MS,
  );
});

describe("quoting and submitting", () => {
  it(
    "sends the quoted credits and the job id, and marks a receipt whose price changed as failed",
    async () => {
      await setUp({ audio: { estimates: { "elevenlabs-v3-audio": { credits: 3.5, reservation: true } } } });
      const input = { task: "speech", text: "hi", language: "en", voice: "Rachel", speed: 1 };
      expect(await request_audio_quote("elevenlabs-v3-audio", input, null)).toEqual({ credits: 3.5, reservation: true });
      receipt("speech");
      const error = await submit_audio_job(JOB, "elevenlabs-v3-audio", input, null, 3).catch((e: unknown) => e);
      expect(error).toMatchObject({ status: 409, code: "price_changed" });
      expect(stored()?.status).toBe("failed");

      await submit_audio_job(JOB, "elevenlabs-v3-audio", input, null, 3.5);
      const submit = server.journal().filter((r) => r.path === "/v1/audio/jobs").at(-1)!;
      expect(submit.headers["x-job-id"]).toBe(JOB);
      expect(submit.status).toBe(200);
      expect(submit.multipart?.map((f) => f.name)).toEqual(["request"]);
      expect(JSON.parse(submit.multipart?.[0]?.value as string)).toEqual({ model: "elevenlabs-v3-audio", input, expected_credits: 3.5 });
    },
    SERVER_TEST_TIMEOUT_MS,
  );

  it(
    "leaves the receipt pending when the server fails with 500 or more",
    async () => {
      await setUp({ routes: { "POST /v1/audio/jobs": { status: 503 } } });
      receipt("speech");
      const error = await submit_audio_job(JOB, "elevenlabs-v3-audio", { task: "speech" }, null, 12).catch((e: unknown) => e);
      expect(error).toMatchObject({ status: 503 });
      expect(stored()?.status).toBe("pending");
    },
    SERVER_TEST_TIMEOUT_MS,
  );
});
