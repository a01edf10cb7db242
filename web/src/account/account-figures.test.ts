import { afterEach, describe, expect, it } from "vitest";
import type { AccountCredits, UsageEntry } from "./account-api";
import { balance_warning, bucket_usage, mask_api_key, usage_model_label } from "./account-figures";
import { type BadgeInput, sidebar_badge } from "./sidebar-account";

const DAY = 86_400_000;

describe("balance_warning", () => {
  it("gives at most one warning: expired, then low, then expiring soon", () => {
    const now = Date.parse("2026-05-10T12:00:00Z");
    const at = (ms: number) => new Date(now + ms).toISOString();
    const credits = (remaining: number, expiresAt: string | null): AccountCredits => ({ remaining, total: 100, expiresAt });
    const cases: [name: string, credits: AccountCredits | null, warning: string | null][] = [
      ["past expiry with 5 credits", credits(5, at(-DAY)), "expiredWarning"],
      ["5 credits, no expiry", credits(5, null), "lowBalanceWarning"],
      ["9.99 credits", credits(9.99, null), "lowBalanceWarning"],
      ["10 credits", credits(10, null), null],
      ["50 credits expiring in 2 days", credits(50, at(2 * DAY)), "expiringSoonWarning"],
      ["50 credits expiring in exactly 3 days", credits(50, at(3 * DAY)), "expiringSoonWarning"],
      ["50 credits expiring in 4 days", credits(50, at(4 * DAY)), null],
      ["5 credits expiring tomorrow", credits(5, at(DAY)), "lowBalanceWarning"],
      ["an expiry that is no date", credits(50, "soon"), null],
      ["no balance known", null, null],
    ];
    for (const [name, input, warning] of cases) expect(balance_warning(input, now), name).toBe(warning);
  });
});

describe("bucket_usage", () => {
  const savedZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedZone;
  });

  const entry = (createdAt: string, creditsCharged = 1, status = "succeeded"): UsageEntry => ({
    modelId: "m",
    operation: "generate",
    creditsCharged,
    status,
    createdAt,
  });
  const credits = (buckets: { credits: number }[]) => buckets.map((b) => b.credits);

  it("counts days, weeks and months back from today, oldest first, with their labels", () => {
    process.env.TZ = "UTC";
    const now = new Date("2026-01-15T10:00:00Z");
    const day = bucket_usage([], "day", now, "en-US");
    expect(day.map((b) => b.label)).toEqual(["Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu"]);
    expect(bucket_usage([], "week", now, "en-US").map((b) => b.label)).toEqual([
      "Nov 27", "Dec 4", "Dec 11", "Dec 18", "Dec 25", "Jan 1", "Jan 8", "Jan 15",
    ]);
    expect(bucket_usage([], "month", now, "en-US").map((b) => b.label)).toEqual(["Aug", "Sep", "Oct", "Nov", "Dec", "Jan"]);
  });

  it("an entry of exactly 7 days ago is outside the day chart and in the second-newest week", () => {
    process.env.TZ = "UTC";
    const now = new Date("2026-01-15T10:00:00Z");
    const recent = [entry("2026-01-08T10:00:00Z", 4), entry("2026-01-15T00:00:01Z", 2), entry("2026-01-09T23:59:59Z", 1)];
    expect(credits(bucket_usage(recent, "day", now))).toEqual([1, 0, 0, 0, 0, 0, 2]);
    expect(credits(bucket_usage(recent, "week", now))).toEqual([0, 0, 0, 0, 0, 0, 4, 3]);
  });

  it("skips refunded entries, entries dated in the future and entries before the window", () => {
    process.env.TZ = "UTC";
    const now = new Date("2026-01-15T10:00:00Z");
    const recent = [
      entry("2026-01-14T10:00:00Z", 5, "refunded"),
      entry("2026-01-16T00:00:00Z", 7),
      entry("2027-01-01T00:00:00Z", 7),
      entry("2025-07-31T23:00:00Z", 9),
      entry("not a date", 9),
      entry("2026-01-14T10:00:00Z", 0.5),
    ];
    for (const period of ["day", "week", "month"] as const) {
      expect(credits(bucket_usage(recent, period, now)).reduce((a, b) => a + b), period).toBe(0.5);
    }
  });

  it("counts calendar months across month ends and years", () => {
    process.env.TZ = "UTC";
    const now = new Date("2026-03-31T20:00:00Z");
    const recent = [entry("2026-02-28T23:00:00Z", 1), entry("2025-10-01T00:00:00Z", 2), entry("2025-09-30T23:59:59Z", 4)];
    expect(credits(bucket_usage(recent, "month", now))).toEqual([2, 0, 0, 0, 1, 0]);
    // The day before the 1st of March is the 28th of February.
    expect(credits(bucket_usage([entry("2026-02-28T12:00:00Z")], "day", new Date("2026-03-01T08:00:00Z")))).toEqual([
      0, 0, 0, 0, 0, 1, 0,
    ]);
  });

  it("a day of 23 hours still counts as one day", () => {
    // Clocks go forward on the 29th of March 2026 in Berlin.
    process.env.TZ = "Europe/Berlin";
    const now = new Date(2026, 2, 30, 0, 30);
    const recent = [entry(new Date(2026, 2, 29, 0, 30).toISOString(), 1), entry(new Date(2026, 2, 24, 23, 30).toISOString(), 2)];
    expect(credits(bucket_usage(recent, "day", now))).toEqual([2, 0, 0, 0, 0, 1, 0]);
  });
});

describe("small figures", () => {
  it("masks a key around its first 8 and last 4 characters", () => {
    expect(mask_api_key("kv_12345678")).toBe("••••••••••••");
    expect(mask_api_key("kv_123456789")).toBe("••••••••••••");
    expect(mask_api_key("kv_123456789X")).toBe("kv_12345••••••••••••789X");
    expect(mask_api_key(`kv_${"a".repeat(40)}WXYZ`)).toBe("kv_aaaaa••••••••••••WXYZ");
  });

  it("names a model as the catalogue does, else by its id", () => {
    const models = [{ id: "img-1", displayName: "Image One" }, { id: "v", displayName: "" }];
    expect(usage_model_label(models, "img-1")).toBe("Image One");
    expect(usage_model_label(models, "v")).toBe("v");
    expect(usage_model_label(null, "img-1")).toBe("img-1");
  });

  it("the sidebar badge's text and label", () => {
    const base: BadgeInput = {
      show: true,
      remaining: 1234.9,
      creditsStale: false,
      accountStatus: "connected",
      connectionStatus: "connected",
    };
    const cases: [name: string, input: Partial<BadgeInput>, locale: string, text: string, label: string][] = [
      ["current", {}, "en", "1,234", "remaining"],
      ["in Persian", {}, "fa", "۱٬۲۳۴", "remaining"],
      ["hidden, whatever the status", { show: false, remaining: null, accountStatus: "error" }, "en", "••••", "hidden"],
      ["no balance", { remaining: null }, "en", "—", "unavailable"],
      ["not a number", { remaining: Number.NaN }, "en", "—", "unavailable"],
      ["below zero", { remaining: -3 }, "en", "0", "remaining"],
      ["stale", { creditsStale: true }, "en", "1,234", "lastKnown"],
      ["account not connected", { accountStatus: "reauth_required" }, "en", "1,234", "lastKnown"],
      ["server unreachable", { connectionStatus: "disconnected" }, "en", "1,234", "lastKnown"],
    ];
    for (const [name, input, locale, text, label] of cases) {
      expect(sidebar_badge({ ...base, ...input }, locale), name).toEqual({ text, label });
    }
  });
});
