// The enhancement and voice prompt calls against the stand-in API server, with a fake clock:
// the back-off takes no real time and the clock moves by what was slept.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_KEY } from "../../../tests/fixtures/api-server/main.mjs";
import { useAccountStore } from "@/account";
import { GenerationError } from "@/generation";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { PROMPT_CALL_DEADLINE_MS, enhance_prompt, voice_prompt } from "./prompt-api";

let server: ApiStandIn;
beforeAll(async () => {
  server = await startApiServer({});
}, SERVER_TEST_TIMEOUT_MS);
afterAll(() => server.close());

function fakeClock() {
  let now = 1_700_000_000_000;
  return {
    now: () => now,
    sleep: async (ms: number) => {
      now += ms;
    },
    random: () => 0.5,
  };
}

async function setUp(scenario: Record<string, unknown> = {}) {
  server.setScenario(scenario);
  installStandInTransport(server, {});
  await useAccountStore.getState().connect(DEFAULT_KEY);
  await until(() => expect(server.journal().every((r) => r.outcome !== "aborted" && r.status !== null)).toBe(true));
}

const requestsTo = (path: string) => server.journal().filter((r) => r.path === path);
const failure = async (promise: Promise<unknown>) => {
  try {
    await promise;
  } catch (error) {
    return error as GenerationError;
  }
  throw new Error("the call did not fail");
};

describe("enhance_prompt", () => {
  it("retries network failures under one request id and returns the server's texts", async () => {
    await setUp({ routes: { "POST /v1/enhance": ["reset", "reset", "real"] } });
    const result = await enhance_prompt("un chat roux", "image", fakeClock());
    expect(result).toEqual({ enhanced: "Enhanced: un chat roux", original: "un chat roux" });
    const sent = requestsTo("/v1/enhance");
    expect(sent.map((r) => r.outcome)).toEqual(["reset", "reset", "answered"]);
    const ids = new Set(sent.map((r) => r.headers["x-request-id"]));
    expect(ids.size).toBe(1);
    expect([...ids][0]).toMatch(/^[0-9a-f-]{36}$/);
    expect(sent[2]!.headers["content-type"]).toContain("application/json");
    expect(JSON.parse(sent[2]!.body!)).toEqual({ prompt: "un chat roux", modality: "image" });
  });

  it.each([
    ["a 500 is final", { status: 500, error: "server exploded", code: "server_error" }, "server exploded", "server_error"],
    ["a 402 carries its code", { status: 402, error: "insufficient credits", code: "insufficient_credits" }, "insufficient credits", "insufficient_credits"],
    ["a reply without the enhanced text", { status: 200, json: { original_prompt: "x" } }, "generation failed", undefined],
    ["a body that is not JSON", { status: 200, body: "{" }, "generation failed", undefined],
  ])("%s, sent once", async (_name, answer, message, code) => {
    await setUp({ routes: { "POST /v1/enhance": answer } });
    const error = await failure(enhance_prompt("p", "video", fakeClock()));
    expect(error).toBeInstanceOf(GenerationError);
    expect(error.message).toContain(message);
    expect(error.code).toBe(code);
    expect(error.status).toBeUndefined();
    expect(requestsTo("/v1/enhance")).toHaveLength(1);
  });

  it("keeps the sent text as the original when the server names none", async () => {
    await setUp({ routes: { "POST /v1/enhance": { json: { enhanced_prompt: "Better" } } } });
    expect(await enhance_prompt("mine", "image", fakeClock())).toEqual({ enhanced: "Better", original: "mine" });
  });

  it("gives up on network failures at the 90-second deadline", async () => {
    await setUp({ routes: { "POST /v1/enhance": "reset" } });
    const clock = fakeClock();
    const started = clock.now();
    await failure(enhance_prompt("p", "image", clock));
    expect(clock.now() - started).toBeLessThan(PROMPT_CALL_DEADLINE_MS);
    expect(requestsTo("/v1/enhance").length).toBeGreaterThan(2);
  });
});

describe("voice_prompt", () => {
  const recording = (type: string, size = 4096) => new Blob([new Uint8Array(size).fill(7)], { type });

  it.each([
    ["audio/mp4", "voice-prompt.m4a"],
    ["audio/wav", "voice-prompt.wav"],
    ["audio/ogg;codecs=opus", "voice-prompt.ogg"],
    ["audio/webm;codecs=opus", "voice-prompt.webm"],
  ])("sends a %s recording as %s with its modality", async (type, name) => {
    await setUp({ voicePrompt: { enhanced: "A spoken fox" } });
    const text = await voice_prompt(recording(type), "image", new AbortController().signal, fakeClock());
    expect(text).toBe("A spoken fox");
    const [sent] = requestsTo("/v1/voice-prompt");
    expect(sent!.headers["x-request-id"]).toMatch(/^[0-9a-f-]{36}$/);
    const fields = sent!.multipart!;
    expect(fields.find((f) => f.name === "modality")?.value).toBe("image");
    expect(fields.find((f) => f.name === "audio")).toMatchObject({ filename: name, size: 4096 });
  });

  it("retries a reset connection under the same request id", async () => {
    await setUp({ routes: { "POST /v1/voice-prompt": ["reset", "real"] } });
    await voice_prompt(recording("audio/mp4"), "video", new AbortController().signal, fakeClock());
    const sent = requestsTo("/v1/voice-prompt");
    expect(sent.map((r) => r.outcome)).toEqual(["reset", "answered"]);
    expect(sent[0]!.headers["x-request-id"]).toBe(sent[1]!.headers["x-request-id"]);
  });

  it("answers the server's code for a refused recording", async () => {
    await setUp({});
    const error = await failure(voice_prompt(recording("audio/mp4", 64), "image", new AbortController().signal, fakeClock()));
    expect(error.code).toBe("silent_audio");
    expect(requestsTo("/v1/voice-prompt")).toHaveLength(1);
  });

  it("stops at once when aborted, between attempts too", async () => {
    await setUp({ routes: { "POST /v1/voice-prompt": "reset" } });
    const controller = new AbortController();
    // The first back-off never ends by itself: only the abort can end the call.
    const clock = { ...fakeClock(), sleep: () => new Promise<void>(() => undefined) };
    const call = voice_prompt(recording("audio/mp4"), "image", controller.signal, clock);
    await until(() => expect(requestsTo("/v1/voice-prompt")).toHaveLength(1));
    await until(() => expect(requestsTo("/v1/voice-prompt")[0]!.outcome).toBe("reset"));
    controller.abort();
    const error = await failure(call);
    expect([error.message, error.code]).toEqual(["generation failed", "network_error"]);
    expect(requestsTo("/v1/voice-prompt")).toHaveLength(1);
  });

  it("calls it a network error when no attempt got a reply", async () => {
    await setUp({ routes: { "POST /v1/voice-prompt": "reset" } });
    const error = await failure(voice_prompt(recording("audio/mp4"), "image", new AbortController().signal, fakeClock()));
    expect([error.message, error.code]).toEqual(["generation failed", "network_error"]);
  });
});
