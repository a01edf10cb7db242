// The one place where an error code from a native command or the server becomes a sentence.

// Error code → catalogue key. Native codes without an entry here (storage_error, model_missing,
// processing_failed, …) deliberately show the caller's own fallback. The personal preset codes
// show their own texts under personalPresets.errors; the general invalid-input sentence is about
// choosing an upscale model and would mislead there.
export const backendErrorKeys: ReadonlyMap<string, string> = new Map([
  ["app_update_required", "backendErrors.appUpdateRequired"],
  ["network_error", "backendErrors.networkError"],
  ["server_error", "backendErrors.serverError"],
  ["download_unavailable", "backendErrors.downloadUnavailable"],
  ["busy", "backendErrors.busy"],
  ["invalid_input", "backendErrors.invalidInput"],
  ["rate_limited", "backendErrors.rateLimited"],
  ["server_busy", "backendErrors.serverBusy"],
  ["job_not_found", "backendErrors.jobNotFound"],
  ["personal_preset_not_found", "backendErrors.personalPresetNotFound"],
  ["personal_preset_invalid", "personalPresets.errors.personal_preset_invalid"],
  ["personal_preset_limit", "personalPresets.errors.personal_preset_limit"],
  ["personal_preset_conflict", "personalPresets.errors.personal_preset_conflict"],
  ["generation_timed_out", "backendErrors.generationTimedOut"],
  ["gemini_unavailable", "backendErrors.geminiUnavailable"],
  ["provider_rejected", "backendErrors.providerRejected"],
  ["prompt_too_long", "backendErrors.promptTooLongForModel"],
  ["account_suspended", "backendErrors.accountSuspended"],
  ["generation_failed", "backendErrors.generationFailed"],
  ["server_restarting", "backendErrors.serverRestarting"],
  ["insufficient_credits", "backendErrors.insufficientCredits"],
  ["invalid_api_key", "backendErrors.invalidApiKey"],
  ["pairing_code_invalid", "backendErrors.pairingCodeInvalid"],
  ["cpu_unsupported", "backendErrors.cpuUnsupported"],
  ["runtime_load_timeout", "backendErrors.runtimeLoadTimeout"],
]);

// A rejection text is its own code; an error object (the API client's errors, failed account
// results) carries it in a text field `code`. Nothing else of the error is read.
export function errorCodeOf(error: unknown): string | null {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && "code" in error) {
    const { code } = error as { code: unknown };
    if (typeof code === "string") return code;
  }
  return null;
}

// `t` must look up keys of the common namespace. The code itself is never shown: an unknown
// code, no code and an English sentence all give the caller's fallback, already translated.
export function translateBackendError(error: unknown, t: (key: string) => string, fallback: string): string {
  const code = errorCodeOf(error);
  const key = code === null ? undefined : backendErrorKeys.get(code);
  return key === undefined ? fallback : t(key);
}

// A code is one word of letters, digits and underscores ("processing_failed", "NO_AUDIO_TRACK");
// anything with a space is a sentence.
const BARE_CODE = /^\w+$/;

// A failure as a view shows it where the error may be a native code or a sentence (an
// operating system's, a library's or the server's): a code becomes its catalogue text, an
// unknown code the caller's fallback, a sentence stays as it arrived, for an element with
// dir="auto". `t` looks up keys of the common namespace.
export function failureTextOf(error: unknown, t: (key: string) => string, fallback: string): string {
  const text = (typeof error === "string" ? error : error instanceof Error ? error.message : "").trim();
  if (text === "") return fallback;
  if (!BARE_CODE.test(text)) return text;
  const key = backendErrorKeys.get(text);
  return key === undefined ? fallback : t(key);
}
