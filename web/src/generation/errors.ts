// The error of the job client and what decides whether a job is lost or only interrupted.

import { i18n } from "@/i18n";

export interface GenerationErrorOptions {
  status?: number;
  code?: string;
  // How long the server asked the client to wait before the next try (its Retry-After).
  retryAfterMs?: number;
}

export class GenerationError extends Error {
  readonly status?: number;
  readonly code?: string;
  readonly retryAfterMs?: number;

  constructor(message: string, options: GenerationErrorOptions = {}) {
    super(message);
    this.name = "GenerationError";
    if (options.status !== undefined) this.status = options.status;
    if (options.code !== undefined) this.code = options.code;
    if (options.retryAfterMs !== undefined) this.retryAfterMs = options.retryAfterMs;
  }
}

// The run stopped before anything was submitted (no gallery folder, or one that cannot be
// written): nothing was charged and nothing was kept. Views word it themselves.
export class GenerationPreflightError extends Error {
  readonly cause: unknown;

  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : typeof cause === "string" ? cause : "gallery folder unavailable");
    this.name = "GenerationPreflightError";
    this.cause = cause;
  }
}

// The downloaded result could not be read as the media the job makes (a server that answered
// a web page instead of an image). It is not the gallery's fault, and the job is kept: the
// next start downloads it again.
export class UnreadableResultError extends Error {
  readonly cause: unknown;

  constructor(cause: unknown) {
    super(i18n.t("generationApi.unreadableResult"));
    this.name = "UnreadableResultError";
    this.cause = cause;
  }
}

// Network failures, cancelled requests and failed body reads are worth another try; so are
// a time-out, a rate limit and every server error. Any other HTTP status, and an error the
// job itself reported (failed, timed out, an invalid form), are final.
export function is_retryable_generation_error(error: unknown): boolean {
  if (!(error instanceof GenerationError)) return true;
  const { status } = error;
  if (status === undefined) return false;
  return status === 408 || status === 429 || status >= 500;
}

export function is_final_generation_error(error: unknown): boolean {
  return !is_retryable_generation_error(error);
}

// The text of any thrown value, for activity cards and views.
export function error_message(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}
