import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HttpClientConfig } from "@/platform/http";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import {
  CONNECTION_CHECK_INTERVAL_MS,
  PROBE_TIMEOUT_MS,
  REPROBE_DELAY_MS,
  probe_connection,
  refresh_connection_status,
  useConnectionCheck,
} from "./connection-check";

const BASE = "https://api.korvane.test";

// Each probe takes the next reply: a status code, "fail" (no answer) or "hang".
function serve(replies: (number | "fail" | "hang")[]): FakeTransport & { requests: HttpClientConfig[] } {
  const requests: HttpClientConfig[] = [];
  let n = 0;
  const fake = installFakeTransport({
    interface_api_base: () => BASE,
    "plugin:http|fetch": (args) => {
      requests.push((args as { clientConfig: HttpClientConfig }).clientConfig);
      return requests.length;
    },
    "plugin:http|fetch_send": (args) => {
      const reply = replies[Math.min(n++, replies.length - 1)]!;
      if (reply === "fail") throw "error sending request";
      if (reply === "hang") return new Promise(() => undefined);
      return { status: reply, statusText: "", url: `${BASE}/status`, headers: [], rid: 100 + (args as { rid: number }).rid };
    },
    "plugin:http|fetch_read_body": () => null,
    "plugin:http|fetch_cancel": () => null,
    "plugin:http|fetch_cancel_body": () => null,
  });
  return Object.assign(fake, { requests });
}

const status = () => useConnectionStatusStore.getState().status;

beforeEach(() => {
  vi.useFakeTimers();
  useConnectionStatusStore.setState({ status: "connecting" });
});
afterEach(() => vi.useRealTimers());

describe("probe_connection", () => {
  it.each([
    { reply: 200, result: "connected" },
    { reply: 204, result: "connected" },
    { reply: 299, result: "connected" },
    { reply: 302, result: "error" },
    { reply: 500, result: "error" },
    { reply: "fail", result: "unreachable" },
  ] as const)("$reply → $result", async ({ reply, result }) => {
    serve([reply]);
    await expect(probe_connection()).resolves.toBe(result);
  });

  it("sends a bare GET of /status: no query, key or version header", async () => {
    const fake = serve([200]);
    await probe_connection();
    expect(fake.requests).toEqual([{ method: "GET", url: `${BASE}/status`, headers: [], data: null }]);
  });

  it("gives up on a request that hangs after 5 s and cancels it", async () => {
    const fake = serve(["hang"]);
    const result = probe_connection();
    let settled = false;
    void result.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe("unreachable");
    expect(fake.callsTo("plugin:http|fetch_cancel")).toHaveLength(1);
  });
});

describe("refresh_connection_status", () => {
  it.each([
    { replies: ["fail", "fail"], stored: "disconnected" },
    { replies: ["fail", 200], stored: "connected" },
    { replies: ["fail", 503], stored: "error" },
    { replies: [500], stored: "error" },
    { replies: [200], stored: "connected" },
  ] as const)("$replies → $stored", async ({ replies, stored }) => {
    const fake = serve([...replies]);
    const done = refresh_connection_status();
    await vi.advanceTimersByTimeAsync(0);
    if (replies.length === 2) {
      // The second probe waits 2 s after the first failure.
      expect(status()).toBe("connecting");
      await vi.advanceTimersByTimeAsync(REPROBE_DELAY_MS - 1);
      expect(fake.requests).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
    }
    await done;
    expect(fake.requests).toHaveLength(replies.length);
    expect(status()).toBe(stored);
  });

  it("counts a hang, aborted at 5 s, as a failure", async () => {
    serve(["hang", "hang"]);
    const done = refresh_connection_status();
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS + REPROBE_DELAY_MS + PROBE_TIMEOUT_MS);
    await done;
    expect(status()).toBe("disconnected");
  });
});

describe("useConnectionCheck", () => {
  it("probes at once and every 15 s until unmounted", async () => {
    const fake = serve([200, 500, "fail", "fail", 200]);
    const { unmount } = renderHook(() => useConnectionCheck());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(status()).toBe("connected");
    await act(() => vi.advanceTimersByTimeAsync(CONNECTION_CHECK_INTERVAL_MS));
    expect(status()).toBe("error");
    await act(() => vi.advanceTimersByTimeAsync(CONNECTION_CHECK_INTERVAL_MS + REPROBE_DELAY_MS));
    expect(status()).toBe("disconnected");
    await act(() => vi.advanceTimersByTimeAsync(CONNECTION_CHECK_INTERVAL_MS));
    expect(status()).toBe("connected");
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(CONNECTION_CHECK_INTERVAL_MS * 3));
    expect(fake.requests).toHaveLength(5);
  });
});
