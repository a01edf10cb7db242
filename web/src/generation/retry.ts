// Every server call of a job runs through `retry_with_backoff`: retryable failures are tried
// again after an exponentially growing, jittered delay, within the job's deadline and an
// attempt cap. Inside it, `wait_for_reconnect` holds a call whose key the server refused
// until the account is connected again.

import { wait_until_connected } from "@/account";
import { usePausedJobsStore } from "@/state/paused-jobs-store";
import { RETRY_BASE_DELAY_MS, RETRY_JITTER, RETRY_MAX_ATTEMPTS, RETRY_MAX_DELAY_MS } from "./constants";
import { GenerationError, is_retryable_generation_error } from "./errors";

export interface RetryOptions {
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  // Uniform in [0, 1).
  random?: () => number;
  // A failed attempt is about to be tried again after `delayMs`.
  onRetry?: (attempt: number, delayMs: number) => void;
  // The calls have come to an end (success or the last error) after at least one retry.
  onSettled?: () => void;
}

export const sleep_ms = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

// The delay before retry number `attempt` (1 for the first): 1, 2, 4, 8, 15, 15 … seconds,
// each ±25 %.
export function backoff_delay(attempt: number, random: () => number = Math.random): number {
  const base = Math.min(RETRY_MAX_DELAY_MS, RETRY_BASE_DELAY_MS * 2 ** (attempt - 1));
  const jitter = base * RETRY_JITTER * (2 * random() - 1);
  return Math.max(0, Math.round(base + jitter));
}

// A Retry-After value in milliseconds from `now`: delta-seconds or an HTTP-date. Anything
// else, or a date in the past, gives undefined (the value is then ignored).
export function parse_retry_after(value: string | null, now: number): number | undefined {
  if (value === null) return undefined;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Number(text) * 1000;
  if (!/[A-Za-z]/.test(text)) return undefined;
  const at = Date.parse(text);
  if (!Number.isFinite(at)) return undefined;
  const wait = at - now;
  return wait > 0 ? wait : undefined;
}

export async function retry_with_backoff<T>(
  call: () => Promise<T>,
  deadline: number,
  options: RetryOptions = {},
): Promise<T> {
  const now = options.now ?? Date.now;
  const sleep = options.sleep ?? sleep_ms;
  const random = options.random ?? Math.random;
  let attempts = 0;
  let retried = false;
  const settle = () => {
    if (retried) options.onSettled?.();
  };
  for (;;) {
    try {
      const result = await call();
      settle();
      return result;
    } catch (error) {
      attempts += 1;
      if (!is_retryable_generation_error(error) || attempts >= RETRY_MAX_ATTEMPTS) {
        settle();
        throw error;
      }
      let delay = backoff_delay(attempts, random);
      // The server's own wish comes first when it asks for longer.
      if (error instanceof GenerationError && error.retryAfterMs !== undefined) {
        delay = Math.max(delay, error.retryAfterMs);
      }
      if (now() + delay >= deadline) {
        settle();
        throw error;
      }
      retried = true;
      options.onRetry?.(attempts, delay);
      await sleep(delay);
    }
  }
}

// Runs the call; while it fails because the server refused the key, waits for the account to
// be connected again and runs it once more. The API client has already marked the account.
export async function wait_for_reconnect<T>(call: () => Promise<T>): Promise<T> {
  for (;;) {
    try {
      return await call();
    } catch (error) {
      if (!(error instanceof GenerationError) || error.code !== "invalid_api_key") throw error;
      const paused = usePausedJobsStore.getState();
      paused.increment();
      try {
        await wait_until_connected();
      } finally {
        usePausedJobsStore.getState().decrement();
      }
    }
  }
}
