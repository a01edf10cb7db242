// The usage history in the account view: a chart of the credits used per day, week or month,
// the credits per model and the most recent charges.

import { motion } from "framer-motion";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Progress } from "@/components/ui/progress";
import { cn } from "@/lib/utils";
import type { AccountUsage, UsageEntry } from "./account-api";
import {
  type UsageBucket,
  type UsagePeriod,
  bucket_usage,
  format_credits,
  format_short_date,
} from "./account-figures";
import { useUsageModelLabel } from "./catalogue-link";

export const RECENT_ENTRIES_SHOWN = 8;
const CHART_HEIGHT_PX = 80;
const PERIODS: readonly { period: UsagePeriod; key: string }[] = [
  { period: "day", key: "accountView.usage.periodDay" },
  { period: "week", key: "accountView.usage.periodWeek" },
  { period: "month", key: "accountView.usage.periodMonth" },
];
const MODALITY_KEYS: Record<string, string> = {
  audio: "accountView.usage.modality.audio",
  image: "accountView.usage.modality.image",
  video: "accountView.usage.modality.video",
  text: "accountView.usage.modality.text",
};
const OPERATION_KEYS: Record<string, string> = {
  enhance: "accountView.usage.operation.enhance",
  voice_prompt: "accountView.usage.operation.voicePrompt",
};

const tagClass = "rounded-sm bg-muted px-1.5 py-0.5 text-[11px] text-muted-foreground";

export function UsageChart({ buckets }: { buckets: readonly UsageBucket[] }) {
  const { t, i18n } = useTranslation();
  const largest = Math.max(1, ...buckets.map((b) => b.credits));
  if (buckets.every((b) => b.credits === 0)) {
    return <p className="py-6 text-center text-sm text-muted-foreground">{t("accountView.usage.noActivityInPeriod")}</p>;
  }
  return (
    <div data-usage-chart className="flex items-end gap-1.5">
      {buckets.map((bucket, index) => (
        <div key={index} className="flex min-w-0 flex-1 flex-col items-center gap-1">
          <span className="h-4 text-[10px] tabular-nums text-muted-foreground">
            {bucket.credits > 0 ? format_credits(bucket.credits, i18n.language) : ""}
          </span>
          <div className="flex w-full items-end" style={{ height: CHART_HEIGHT_PX }}>
            <motion.div
              data-usage-bar={bucket.credits}
              className="w-full rounded-t-sm bg-brand"
              initial={{ height: 0 }}
              animate={{ height: `${(bucket.credits / largest) * 100}%` }}
              transition={{ duration: 0.3, ease: "easeOut" }}
            />
          </div>
          <span className="w-full truncate text-center text-[10px] text-muted-foreground">{bucket.label}</span>
        </div>
      ))}
    </div>
  );
}

function RecentEntry({ entry, label }: { entry: UsageEntry; label: string }) {
  const { t, i18n } = useTranslation();
  const operation = OPERATION_KEYS[entry.operation];
  return (
    <li className="flex items-center gap-2 py-1.5 text-sm">
      <span className="min-w-0 truncate">{label}</span>
      {operation && <span className={tagClass}>{t(operation)}</span>}
      <span className="ms-auto shrink-0 tabular-nums text-muted-foreground">
        {entry.status === "refunded"
          ? t("accountView.usage.refunded")
          : t("accountView.usage.chargedCredits", { credits: format_credits(entry.creditsCharged, i18n.language) })}
      </span>
      <span className="shrink-0 text-xs text-muted-foreground">{format_short_date(entry.createdAt, i18n.language)}</span>
    </li>
  );
}

export function UsagePanel({ usage }: { usage: AccountUsage }) {
  const { t, i18n } = useTranslation();
  const modelLabel = useUsageModelLabel();
  const [period, setPeriod] = useState<UsagePeriod>("day");
  const locale = i18n.language;
  const byModel = [...usage.byModel].sort((a, b) => b.creditsCharged - a.creditsCharged);
  const total = usage.totalCreditsCharged;

  return (
    <div className="flex flex-col gap-5">
      <section className="flex flex-col gap-3">
        <div className="flex items-center justify-between gap-2">
          <h3 className="text-sm font-medium">{t("accountView.usage.overTime")}</h3>
          <div role="tablist" className="flex gap-1 rounded-md bg-muted p-0.5">
            {PERIODS.map((entry) => (
              <button
                key={entry.period}
                type="button"
                role="tab"
                aria-selected={period === entry.period}
                onClick={() => setPeriod(entry.period)}
                className={cn(
                  "rounded-sm px-2 py-0.5 text-xs text-muted-foreground",
                  period === entry.period && "bg-background font-medium text-foreground shadow-xs",
                )}
              >
                {t(entry.key)}
              </button>
            ))}
          </div>
        </div>
        <UsageChart key={period} buckets={bucket_usage(usage.recent, period, new Date(), locale)} />
      </section>

      {byModel.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">{t("accountView.usage.byModel")}</h3>
          <ul className="flex flex-col gap-2">
            {byModel.map((row) => {
              const modality = MODALITY_KEYS[row.modality];
              const share = total > 0 ? Math.min(100, Math.max(0, (row.creditsCharged / total) * 100)) : 0;
              return (
                <li key={`${row.modality}:${row.modelId}`} data-usage-model={row.modelId} className="flex flex-col gap-1">
                  <div className="flex items-center gap-2 text-sm">
                    <span className="min-w-0 truncate">{modelLabel(row.modelId)}</span>
                    {row.modality !== "" && <span className={tagClass}>{modality ? t(modality) : row.modality}</span>}
                    <span className="ms-auto shrink-0 text-xs tabular-nums text-muted-foreground">
                      {t("accountView.usage.modelLine", {
                        count: format_credits(row.generationCount, locale),
                        credits: format_credits(row.creditsCharged, locale),
                      })}
                    </span>
                  </div>
                  {/* Fills from the left, as the balance bar above does, in every language. */}
                  <Progress value={share} data-usage-share={row.modelId} className="h-1 bg-muted" />
                </li>
              );
            })}
          </ul>
        </section>
      )}

      {usage.recent.length > 0 && (
        <section className="flex flex-col gap-1">
          <h3 className="text-sm font-medium">{t("accountView.usage.recentActivity")}</h3>
          <ul className="divide-y">
            {usage.recent.slice(0, RECENT_ENTRIES_SHOWN).map((entry, index) => (
              <RecentEntry key={index} entry={entry} label={modelLabel(entry.modelId)} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
