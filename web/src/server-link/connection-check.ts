// Whether the API server answers: a plain GET of "/status" (through the HTTP plugin, without
// the client's key and version headers and without the handshake's query) at once and every
// 15 s. Its verdict goes into `connection_status_store`, which the sidebar shows and which
// triggers a status check when the server comes back.

import { useEffect } from "react";
import { api_base } from "@/account";
import { fetch as pluginFetch } from "@/platform/http";
import { useConnectionStatusStore } from "@/state/connection-status-store";

export const CONNECTION_CHECK_INTERVAL_MS = 15_000;
export const PROBE_TIMEOUT_MS = 5000;
export const REPROBE_DELAY_MS = 2000;

export type ProbeResult = "connected" | "error" | "unreachable";

export async function probe_connection(): Promise<ProbeResult> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
  // The time limit holds even while the native side has not yet answered the cancellation.
  const timedOut = new Promise<never>((_, reject) => {
    abort.signal.addEventListener("abort", () => reject(new Error("status check timed out")), { once: true });
  });
  try {
    const base = await Promise.race([api_base(), timedOut]);
    const response = await Promise.race([pluginFetch(`${base}/status`, { method: "GET", signal: abort.signal }), timedOut]);
    // Only the status counts: the body is dropped unread, whatever its size.
    void response.body?.cancel().catch(() => undefined);
    return response.ok ? "connected" : "error";
  } catch {
    return "unreachable";
  } finally {
    clearTimeout(timer);
  }
}

// One probe; a failed one is tried once more 2 s later, and only a second failure counts as
// "disconnected".
export async function refresh_connection_status(): Promise<void> {
  const { setStatus } = useConnectionStatusStore.getState();
  const first = await probe_connection();
  if (first !== "unreachable") {
    setStatus(first);
    return;
  }
  await new Promise((resolve) => setTimeout(resolve, REPROBE_DELAY_MS));
  const second = await probe_connection();
  setStatus(second === "unreachable" ? "disconnected" : second);
}

// Installed once by the application root.
export function useConnectionCheck(): void {
  useEffect(() => {
    void refresh_connection_status();
    const timer = setInterval(() => void refresh_connection_status(), CONNECTION_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
}
