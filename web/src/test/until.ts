// Waits until `check` passes. Tests whose conditions hang on a real server (the stand-in API
// server) use it: on a busy machine an answer may take a while, so the limit is generous. It
// only decides how long a failing test takes to say so.

import { vi } from "vitest";

export const SERVER_TEST_TIMEOUT_MS = 30_000;

export function until<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 15_000, interval: 10 });
}
