// The account's three calls to the API server: the balance, the usage history and the claim
// of a pairing code. Credit amounts that arrive in thousandths (keys ending "_milli") are
// divided by 1000. An answer that does not have the documented shape counts as the server's
// fault ("server_error"), never as data.

import { api_fetch, looks_like_api_key, read_api_error, read_json } from "./api-client";

export interface AccountCredits {
  remaining: number;
  total: number;
  // ISO date text, or null when the credits do not expire.
  expiresAt: string | null;
}

export interface UsageByModel {
  modality: string;
  modelId: string;
  generationCount: number;
  creditsCharged: number;
}

export interface UsageEntry {
  modelId: string;
  operation: string;
  creditsCharged: number;
  status: string;
  createdAt: string;
}

export interface AccountUsage {
  totalGenerations: number;
  totalCreditsCharged: number;
  byModel: UsageByModel[];
  recent: UsageEntry[];
}

export type CreditsResult = { ok: true; credits: AccountCredits } | { ok: false; code: string | null };

export type ClaimResult =
  | { ok: true; key: string }
  // `retryAfterSeconds` is absent when the answer gave no usable "Retry-After"; `badAnswer`
  // marks a 2xx answer without a key.
  | { ok: false; code: string | null; retryAfterSeconds?: number; badAnswer?: boolean };

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// `<name>_milli` ÷ 1000 when that is a number, else `<name>` as it stands; null when neither
// is a number.
function credits(record: Json, name: string): number | null {
  const milli = record[`${name}_milli`];
  if (isNumber(milli)) return milli / 1000;
  const plain = record[name];
  return isNumber(plain) ? plain : null;
}

const optionalText = (value: unknown): string | null =>
  value === undefined || value === null ? "" : typeof value === "string" ? value : null;

function readCredits(body: unknown): AccountCredits | null {
  if (!isObject(body)) return null;
  const { credits_remaining: remaining, credits_total: total, expires_at: expiresAt = null } = body;
  if (!isNumber(remaining) || !isNumber(total)) return null;
  if (expiresAt !== null && typeof expiresAt !== "string") return null;
  return { remaining, total, expiresAt };
}

function readByModel(row: unknown): UsageByModel | null {
  if (!isObject(row)) return null;
  const modality = optionalText(row.modality);
  const charged = credits(row, "credits_charged");
  if (typeof row.model_id !== "string" || modality === null || !isNumber(row.generation_count) || charged === null) {
    return null;
  }
  return { modality, modelId: row.model_id, generationCount: row.generation_count, creditsCharged: charged };
}

function readEntry(row: unknown): UsageEntry | null {
  if (!isObject(row)) return null;
  const operation = optionalText(row.operation);
  const status = optionalText(row.status);
  const charged = credits(row, "credits_charged");
  if (typeof row.model_id !== "string" || typeof row.created_at !== "string") return null;
  if (operation === null || status === null || charged === null) return null;
  return { modelId: row.model_id, operation, creditsCharged: charged, status, createdAt: row.created_at };
}

function readUsage(body: unknown): AccountUsage | null {
  if (!isObject(body) || !isObject(body.summary)) return null;
  const { summary } = body;
  const totalCharged = credits(summary, "total_credits_charged");
  const byModelRows = summary.by_model ?? [];
  const recentRows = body.usage ?? [];
  if (!isNumber(summary.total_generations) || totalCharged === null) return null;
  if (!Array.isArray(byModelRows) || !Array.isArray(recentRows)) return null;
  const byModel = byModelRows.map(readByModel);
  const recent = recentRows.map(readEntry);
  if (byModel.includes(null) || recent.includes(null)) return null;
  return {
    totalGenerations: summary.total_generations,
    totalCreditsCharged: totalCharged,
    byModel: byModel as UsageByModel[],
    recent: recent as UsageEntry[],
  };
}

// The balance of the account behind `key` (the current key when none is given). Rejects when
// no answer arrives; an answer that is not 2xx gives the server's code, and a 2xx answer that
// is not a balance (not JSON, too large, wrong types) gives "server_error".
export async function fetch_account_credits(key?: string): Promise<CreditsResult> {
  const response = await api_fetch("/v1/me", { method: "GET" }, key);
  if (!response.ok) return { ok: false, code: (await read_api_error(response)).code ?? null };
  const read = await read_json(response).then(readCredits, () => null);
  return read ? { ok: true, credits: read } : { ok: false, code: "server_error" };
}

// The usage history of the current key's account; null for an answer that is not 2xx or not a
// usage record. Rejects when no answer arrives.
export async function fetch_account_usage(): Promise<AccountUsage | null> {
  const response = await api_fetch("/v1/me/usage", { method: "GET" });
  if (!response.ok) {
    await response.body?.cancel().catch(() => undefined);
    return null;
  }
  return read_json(response).then(readUsage, () => null);
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const CLOCK = String.raw`(\d{2}):(\d{2}):(\d{2})`;
// The three forms of an HTTP-date: the preferred one, the obsolete RFC 850 one (two-digit
// year) and the asctime one.
const IMF_FIXDATE = new RegExp(String.raw`^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{2}) (\w{3}) (\d{4}) ${CLOCK} GMT$`);
const RFC_850 = new RegExp(
  String.raw`^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\d{2})-(\w{3})-(\d{2}) ${CLOCK} GMT$`,
);
const ASCTIME = new RegExp(String.raw`^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (\w{3}) ([ \d]\d) ${CLOCK} (\d{4})$`);

function httpDate(text: string): number | null {
  let parts: [day: string, month: string, year: string, h: string, m: string, s: string] | null = null;
  let match: RegExpExecArray | null;
  if ((match = IMF_FIXDATE.exec(text))) parts = [match[1], match[2], match[3], match[4], match[5], match[6]];
  else if ((match = RFC_850.exec(text))) {
    // A two-digit year more than 50 years ahead is read as the past century.
    const yy = Number(match[3]);
    const thisYear = new Date().getUTCFullYear();
    let year = Math.floor(thisYear / 100) * 100 + yy;
    if (year > thisYear + 50) year -= 100;
    parts = [match[1], match[2], String(year), match[4], match[5], match[6]];
  } else if ((match = ASCTIME.exec(text))) parts = [match[2].trim(), match[1], match[6], match[3], match[4], match[5]];
  if (!parts) return null;
  const month = MONTHS.indexOf(parts[1]);
  const [day, , year, hours, minutes, seconds] = parts.map(Number);
  if (month < 0 || day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 60) return null;
  const time = Date.UTC(year, month, day, hours, minutes, seconds);
  return new Date(time).getUTCDate() === day ? time : null;
}

// Seconds to wait from a "Retry-After" value: delta-seconds as they stand, an HTTP-date as the
// whole seconds until it (rounded up, at least 0). Anything else counts as absent (undefined).
export function parse_retry_after(value: string | null, now = Date.now()): number | undefined {
  if (value === null) return undefined;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Number(text);
  const date = httpDate(text);
  return date === null ? undefined : Math.max(0, Math.ceil((date - now) / 1000));
}

// Claims a pairing code ("ABCD-EFGH") for the key it was issued for. Rejects when no answer
// arrives.
export async function claim_pairing_code(code: string): Promise<ClaimResult> {
  const response = await api_fetch("/v1/pairing/claim", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code }),
  });
  if (!response.ok) {
    const retryAfterSeconds = parse_retry_after(response.headers.get("retry-after"));
    const { code: errorCode } = await read_api_error(response);
    return retryAfterSeconds === undefined
      ? { ok: false, code: errorCode ?? null }
      : { ok: false, code: errorCode ?? null, retryAfterSeconds };
  }
  const body = await read_json(response).catch(() => null);
  const key = isObject(body) && typeof body.api_key === "string" ? body.api_key.trim() : "";
  return looks_like_api_key(key) ? { ok: true, key } : { ok: false, code: "server_error", badAnswer: true };
}
