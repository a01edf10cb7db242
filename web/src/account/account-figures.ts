// What the account view and the sidebar compute from the account's data: the balance warning,
// the usage chart's buckets, the masked key, model labels and number formats.

import type { AccountCredits, UsageEntry } from "./account-api";

export const LOW_BALANCE_CREDITS = 10;
export const EXPIRING_SOON_MS = 3 * 24 * 60 * 60 * 1000;

export type BalanceWarning = "expiredWarning" | "lowBalanceWarning" | "expiringSoonWarning";

function expiryTime(expiresAt: string | null): number | null {
  if (expiresAt === null) return null;
  const time = Date.parse(expiresAt);
  return Number.isNaN(time) ? null : time;
}

// At most one warning, in this order: expired, low balance (under 10), expiring within 3 days.
export function balance_warning(credits: AccountCredits | null, now = Date.now()): BalanceWarning | null {
  const expiry = expiryTime(credits?.expiresAt ?? null);
  if (expiry !== null && expiry < now) return "expiredWarning";
  if (credits && credits.remaining < LOW_BALANCE_CREDITS) return "lowBalanceWarning";
  if (expiry !== null && expiry - now <= EXPIRING_SOON_MS) return "expiringSoonWarning";
  return null;
}

export type UsagePeriod = "day" | "week" | "month";

export const USAGE_BUCKET_COUNT: Record<UsagePeriod, number> = { day: 7, week: 8, month: 6 };

export interface UsageBucket {
  label: string;
  credits: number;
}

const DAY_MS = 86_400_000;

const midnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate());

// The credits charged per day (7 days), per week (8 weeks ending today) or per calendar month
// (6 months), oldest first, in local time. Refunded entries, entries older than the window and
// entries dated in the future add nothing.
export function bucket_usage(
  recent: readonly UsageEntry[],
  period: UsagePeriod,
  now = new Date(),
  locale?: string,
): UsageBucket[] {
  const today = midnight(now);
  const count = USAGE_BUCKET_COUNT[period];
  const label = (date: Date, options: Intl.DateTimeFormatOptions) =>
    new Intl.DateTimeFormat(locale, options).format(date);
  const buckets: UsageBucket[] = [];
  for (let back = count - 1; back >= 0; back--) {
    const y = today.getFullYear();
    const m = today.getMonth();
    const d = today.getDate();
    if (period === "day") buckets.push({ label: label(new Date(y, m, d - back), { weekday: "short" }), credits: 0 });
    else if (period === "week") {
      buckets.push({ label: label(new Date(y, m, d - 7 * back), { month: "short", day: "numeric" }), credits: 0 });
    } else buckets.push({ label: label(new Date(y, m - back, 1), { month: "short" }), credits: 0 });
  }
  for (const entry of recent) {
    if (entry.status === "refunded") continue;
    const created = new Date(entry.createdAt);
    if (Number.isNaN(created.getTime())) continue;
    const day = midnight(created);
    // Rounded, so that a day of 23 or 25 hours still counts as one. An entry dated after
    // today belongs to no bucket, not even this month's.
    const days = Math.round((today.getTime() - day.getTime()) / DAY_MS);
    if (days < 0) continue;
    const distance =
      period === "day"
        ? days
        : period === "week"
          ? Math.floor(days / 7)
          : (today.getFullYear() - day.getFullYear()) * 12 + (today.getMonth() - day.getMonth());
    const index = count - 1 - distance;
    if (index >= 0 && index < count) buckets[index].credits += entry.creditsCharged;
  }
  return buckets;
}

const MASK = "•".repeat(12);

// The first 8 and the last 4 characters around 12 dots; a key of 12 characters or fewer is
// all dots.
export function mask_api_key(key: string): string {
  return key.length <= 12 ? MASK : `${key.slice(0, 8)}${MASK}${key.slice(-4)}`;
}

export interface CatalogueModelName {
  id: string;
  displayName: string;
}

// The name a usage line shows for a model: the interface's own name for it (`own`), else its
// name in the pricing catalogue, else its id.
export function usage_model_label(
  models: readonly CatalogueModelName[] | null,
  modelId: string,
  own?: (modelId: string) => string | null,
): string {
  const ownName = own?.(modelId);
  if (ownName) return ownName;
  const name = models?.find((model) => model.id === modelId)?.displayName;
  return typeof name === "string" && name !== "" ? name : modelId;
}

// Credit amounts and counts in the interface language, with at most two decimals. (A count
// passed to a text as a formatted string also keeps the engine from looking for plural forms,
// which these texts do not have.)
export function format_credits(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(value);
}

// A date text in the local short form, or "" when it is not a date.
export function format_short_date(text: string, locale: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? "" : new Intl.DateTimeFormat(locale, { dateStyle: "short" }).format(time);
}
