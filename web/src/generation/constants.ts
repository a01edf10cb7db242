// The timings of a job.

export const RETRY_BASE_DELAY_MS = 1_000;
export const RETRY_MAX_DELAY_MS = 15_000;
export const RETRY_MAX_ATTEMPTS = 60;
export const RETRY_JITTER = 0.25;

export const POLL_INTERVAL_MS = 1_500;

export const IMAGE_JOB_DEADLINE_MS = 600_000;
export const VIDEO_JOB_DEADLINE_MS = 1_080_000;
export const PROMPT_JOB_DEADLINE_MS = 90_000;

// A pending job older than this is given up at start.
export const PENDING_JOB_MAX_AGE_MS = 86_400_000;

// The save commands carry the result as Base64 inside one bridge message, which the program
// refuses above 1 GiB; Base64 adds a third, so a result may be at most this large.
export const RESULT_BYTE_LIMIT = 700 * 1024 * 1024;
