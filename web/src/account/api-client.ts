// The one road from the interface to the API server. Every request goes through `api_fetch`,
// which adds the API key and the app version, sends through the HTTP plugin (the native side
// makes the request, within the program's URL scope) and notices when the server no longer
// accepts the key in use. The current key lives here, apart from the account store: the
// store shows what is connected, this is what requests carry.
//
// Nothing here writes a request, a header or a key anywhere: not to the console, not to the
// app log, not into an error text.

import { i18n } from "@/i18n";
import { interface_api_base } from "@/platform/commands";
import { REQUEST_CANCELLED, fetch as pluginFetch } from "@/platform/http";
import { appVersion } from "@/platform/window";

export const API_KEY_HEADER = "X-Korvane-Api-Key";
export const APP_VERSION_HEADER = "X-App-Version";

// A JSON answer larger than this is refused: the server's answers are small, and the reader
// must not grow without bound on an answer that never ends.
export const JSON_BODY_LIMIT = 8 * 1024 * 1024;
// An error answer is read only to find its code.
const ERROR_BODY_LIMIT = 64 * 1024;

interface ClientState {
  base: Promise<string> | null;
  version: string | null;
  key: string | null;
  onKeyRejected: (() => void) | null;
}

const client: ClientState = { base: null, version: null, key: null, onKeyRejected: null };

// Asked once, by the first request; the requests that come before the answer wait for it. A
// failed ask is asked again by the next request.
function apiBase(): Promise<string> {
  if (!client.base) {
    const asked = interface_api_base();
    client.base = asked;
    asked.catch(() => {
      if (client.base === asked) client.base = null;
    });
  }
  return client.base;
}

// The API server's base address, as the client's requests use it (for the status check,
// which sends a plain request without the client's headers).
export function api_base(): Promise<string> {
  return apiBase();
}

// Asked once when the client loads; requests carry no version header until the answer is
// in, and none at all when the question fails.
export function ask_app_version(): void {
  appVersion().then(
    (version) => {
      if (typeof version === "string" && version !== "") client.version = version;
    },
    () => undefined,
  );
}
ask_app_version();

export function current_api_key(): string | null {
  return client.key;
}

export function set_current_api_key(key: string | null): void {
  client.key = key;
}

// Called when the server answers "invalid_api_key" to a request that carried the current key,
// while that key is still current. The account store registers its `markKeyInvalid`.
export function on_current_key_rejected(handler: (() => void) | null): void {
  client.onKeyRejected = handler;
}

// For tests: the client as it is when the page loads, before any answer.
export function reset_api_client(): void {
  client.base = null;
  client.version = null;
  client.key = null;
}

function cancelled(): DOMException {
  return new DOMException(REQUEST_CANCELLED, "AbortError");
}

function sizeLabel(bytes: number): string {
  return bytes % (1024 * 1024) === 0 ? `${bytes / (1024 * 1024)} MiB` : `${bytes / 1024} KiB`;
}

// The body as text, at most `limit` bytes: a longer body is cancelled (its transfer stops) and
// the read fails with "The server's answer was larger than …".
export async function read_body_text(response: Response, limit = JSON_BODY_LIMIT): Promise<string> {
  const tooLarge = () => new Error(i18n.t("generationApi.answerTooLarge", { size: sizeLabel(limit) }));
  const body = response.body;
  if (!body) return "";
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    await body.cancel().catch(() => undefined);
    throw tooLarge();
  }
  const reader = body.getReader();
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    pieces.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.length;
  }
  return new TextDecoder().decode(bytes);
}

// The body parsed as JSON, through the bounded reader. Rejects on a body that is too large,
// cut off or not JSON.
export async function read_json(response: Response, limit = JSON_BODY_LIMIT): Promise<unknown> {
  return JSON.parse(await read_body_text(response, limit));
}

async function errorCodeOfCopy(response: Response): Promise<string | null> {
  try {
    const body = await read_json(response, ERROR_BODY_LIMIT);
    if (typeof body === "object" && body !== null && typeof (body as { code?: unknown }).code === "string") {
      return (body as { code: string }).code;
    }
  } catch {
    // An error body that is not JSON says nothing about the key.
  }
  return null;
}

// Sends `init` to the API server at `path` (appended to the base address). The key sent is
// `key` when given, else the current key; without either no key header is sent. Resolves with
// the response whatever its status, its body unread; rejects when no answer arrives, and with
// "Request cancelled" when `init.signal` aborts. Sets no time-out of its own.
export async function api_fetch(path: string, init: RequestInit = {}, key?: string): Promise<Response> {
  const explicit = key !== undefined && key !== "";
  const sent = explicit ? key : client.key;
  const base = await apiBase();
  if (init.signal?.aborted) throw cancelled();

  // Headers are matched without regard to letter case, so these replace the caller's own.
  const headers = new Headers(init.headers);
  if (sent) headers.set(API_KEY_HEADER, sent);
  if (client.version !== null) headers.set(APP_VERSION_HEADER, client.version);

  const response = await pluginFetch(base + path, { ...init, headers });
  if (!response.ok && !explicit && sent) {
    const code = await errorCodeOfCopy(response.clone());
    // An answer to a key that was replaced meanwhile says nothing about the new one.
    if (code === "invalid_api_key" && client.key === sent) client.onKeyRejected?.();
  }
  return response;
}

export interface ApiError {
  message: string;
  code?: string;
}

// What went wrong, from the server's error body {error, message?, code?}: "error: message"
// with its code; for a body without `error` (or not JSON), "request failed with status N"
// without a code.
export async function read_api_error(response: Response): Promise<ApiError> {
  let body: unknown = null;
  try {
    body = await read_json(response, ERROR_BODY_LIMIT);
  } catch {
    body = null;
  }
  if (typeof body === "object" && body !== null) {
    const { error, message, code } = body as { error?: unknown; message?: unknown; code?: unknown };
    if (typeof error === "string" && error !== "") {
      const text = typeof message === "string" && message !== "" ? `${error}: ${message}` : error;
      return typeof code === "string" ? { message: text, code } : { message: text };
    }
  }
  return { message: i18n.t("generationApi.requestFailedWithStatus", { status: response.status }) };
}

// Every key the server issues begins with this prefix.
export const API_KEY_PREFIX = "kv_";
const API_KEY_SHAPE = new RegExp(`^${API_KEY_PREFIX}[A-Za-z0-9_-]{40,60}$`);

// Whether a text, trimmed, has the shape of an API key: the prefix, then 40 to 60 ASCII
// letters, digits, "_" or "-". Nothing else about a key is known here.
export function looks_like_api_key(text: string): boolean {
  return API_KEY_SHAPE.test(text.trim());
}
