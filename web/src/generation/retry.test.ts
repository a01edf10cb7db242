import { afterEach, describe, expect, it } from "vitest";
import { useAccountStore } from "@/account";
import { usePausedJobsStore } from "@/state/paused-jobs-store";
import { until } from "@/test/until";
import { GenerationError, is_final_generation_error } from "./errors";
import { backoff_delay, parse_retry_after, retry_with_backoff, wait_for_reconnect } from "./retry";

// A clock that only moves when the policy sleeps.
function fakeTime(start = 1_000_000) {
  let now = start;
  const sleeps: number[] = [];
  return {
    now: () => now,
    sleep: async (ms: number) => {
      sleeps.push(ms);
      now += ms;
    },
    sleeps,
  };
}

const failing = (error: unknown) => async () => {
  throw error;
};

describe("backoff_delay", () => {
  it("doubles from 1 s up to 15 s, with jitter within ±25 %", () => {
    const bases = [1, 2, 3, 4, 5, 6, 7].map((n) => backoff_delay(n, () => 0.5));
    expect(bases).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000]);
    expect(backoff_delay(1, () => 0)).toBe(750);
    expect(backoff_delay(5, () => 0)).toBe(11250);
    // r approaches 1 from below: the delay stays under base × 1.25.
    expect(backoff_delay(1, () => 0.999999)).toBe(1250);
    expect(backoff_delay(4, () => 0.75)).toBe(9000);
  });
});

describe("which errors are final", () => {
  it.each([
    [new TypeError("network down"), false],
    ["request: connect failed", false],
    [new GenerationError("timeout", { status: 408 }), false],
    [new GenerationError("slow down", { status: 429 }), false],
    [new GenerationError("boom", { status: 500 }), false],
    [new GenerationError("unavailable", { status: 503 }), false],
    [new GenerationError("bad", { status: 400 }), true],
    [new GenerationError("pay", { status: 402 }), true],
    [new GenerationError("gone", { status: 404 }), true],
    [new GenerationError("generation failed", { code: "generation_failed" }), true],
  ])("%s → final %s", (error, final) => {
    expect(is_final_generation_error(error)).toBe(final);
  });
});

describe("retry_with_backoff", () => {
  it("retries a retryable error 59 times and rethrows the 60th, reporting settled once", async () => {
    const time = fakeTime();
    let calls = 0;
    const retries: [number, number][] = [];
    let settled = 0;
    const error = new GenerationError("unavailable", { status: 503 });
    await expect(
      retry_with_backoff(
        async () => {
          calls++;
          throw error;
        },
        Number.POSITIVE_INFINITY,
        { ...time, random: () => 0.5, onRetry: (n, d) => retries.push([n, d]), onSettled: () => settled++ },
      ),
    ).rejects.toBe(error);
    expect(calls).toBe(60);
    expect(retries).toHaveLength(59);
    expect(retries.slice(0, 6)).toEqual([[1, 1000], [2, 2000], [3, 4000], [4, 8000], [5, 15000], [6, 15000]]);
    expect(settled).toBe(1);
  });

  it("rethrows a final error at once, without a settled report", async () => {
    const time = fakeTime();
    let settled = 0;
    const error = new GenerationError("not found", { status: 404 });
    await expect(retry_with_backoff(failing(error), Infinity, { ...time, onSettled: () => settled++ })).rejects.toBe(error);
    expect(time.sleeps).toEqual([]);
    expect(settled).toBe(0);
  });

  it("stops when the next delay would reach the deadline", async () => {
    const time = fakeTime(0);
    let calls = 0;
    // 1 + 2 + 4 s have been slept after three failures; the fourth delay (8 s) would end at
    // 15 s, the deadline.
    await expect(
      retry_with_backoff(
        async () => {
          calls++;
          throw new Error("offline");
        },
        15_000,
        { ...time, random: () => 0.5 },
      ),
    ).rejects.toThrow("offline");
    expect(time.sleeps).toEqual([1000, 2000, 4000]);
    expect(calls).toBe(4);
  });

  it("returns the result after retries and reports settled", async () => {
    const time = fakeTime();
    let calls = 0;
    let settled = 0;
    const result = await retry_with_backoff(
      async () => {
        calls++;
        if (calls < 3) throw new Error("flaky");
        return "ok";
      },
      Infinity,
      { ...time, random: () => 0.5, onSettled: () => settled++ },
    );
    expect(result).toBe("ok");
    expect(settled).toBe(1);
  });

  it("waits at least what Retry-After asks, and gives up when that passes the deadline", async () => {
    const time = fakeTime(0);
    let calls = 0;
    const slowDown = new GenerationError("slow down", { status: 429, retryAfterMs: 30_000 });
    await retry_with_backoff(
      async () => {
        if (calls++ === 0) throw slowDown;
        return "ok";
      },
      Infinity,
      { ...time, random: () => 0.5 },
    );
    expect(time.sleeps).toEqual([30_000]);
    await expect(retry_with_backoff(failing(slowDown), 20_000, { ...fakeTime(0), random: () => 0.5 })).rejects.toBe(slowDown);
  });
});

describe("parse_retry_after", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    ["120", 120_000],
    [" 5 ", 5_000],
    ["0", 0],
    ["Sun, 01 Mar 2026 12:00:30 GMT", 30_000],
    ["Sun, 01 Mar 2026 11:00:00 GMT", undefined],
    ["-5", undefined],
    ["1.5", undefined],
    ["soon", undefined],
    ["", undefined],
    [null, undefined],
  ])("%s → %s", (value, expected) => {
    expect(parse_retry_after(value, now)).toBe(expected);
  });
});

describe("wait_for_reconnect", () => {
  afterEach(() => {
    useAccountStore.setState({ status: "disconnected" });
    usePausedJobsStore.setState({ pausedJobCount: 0 });
  });

  it("pauses on a refused key until the account is connected, then calls again", async () => {
    useAccountStore.setState({ status: "reauth_required" });
    let calls = 0;
    const result = wait_for_reconnect(async () => {
      calls++;
      if (calls === 1) throw new GenerationError("invalid API key", { status: 401, code: "invalid_api_key" });
      return "resumed";
    });
    await until(() => expect(usePausedJobsStore.getState().pausedJobCount).toBe(1));
    expect(calls).toBe(1);
    useAccountStore.setState({ status: "connected" });
    await expect(result).resolves.toBe("resumed");
    expect(calls).toBe(2);
    expect(usePausedJobsStore.getState().pausedJobCount).toBe(0);
  });

  it("passes any other error on", async () => {
    const error = new GenerationError("forbidden", { status: 403, code: "forbidden" });
    await expect(wait_for_reconnect(failing(error))).rejects.toBe(error);
    expect(usePausedJobsStore.getState().pausedJobCount).toBe(0);
  });
});
