// The balance in the account view: what is left, of how much, until when, and a warning when
// the credits have expired, run low or are about to expire.

import { TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { PRICING_PAGE } from "@/lib/product-pages";
import { cn } from "@/lib/utils";
import { openExternal } from "@/platform/shell";
import { type BalanceWarning, format_credits, format_short_date } from "./account-figures";

export interface CreditsCardProps {
  remaining: number;
  total: number;
  expiresAt: string | null;
  warning: BalanceWarning | null;
}

export function CreditsCard({ remaining, total, expiresAt, warning }: CreditsCardProps) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const expiry = expiresAt === null ? "" : format_short_date(expiresAt, locale);
  const filled = total > 0 ? Math.min(100, Math.max(0, (remaining / total) * 100)) : 0;
  const expired = warning === "expiredWarning";
  const tone = expired ? "text-destructive" : "text-amber-600 dark:text-amber-400";
  return (
    <section data-credits-card className="flex flex-col gap-3 rounded-xl border bg-card p-4">
      <div className="flex flex-wrap items-baseline gap-x-2 gap-y-1">
        <span className="text-3xl font-semibold tabular-nums">{format_credits(remaining, locale)}</span>
        {total > 0 && (
          <span className="text-sm text-muted-foreground">
            {t("accountView.usage.ofTotal", { total: format_credits(total, locale) })}
          </span>
        )}
        {expiry !== "" && (
          <span className="ms-auto text-xs text-muted-foreground">{t("accountView.expiresOn", { date: expiry })}</span>
        )}
      </div>
      {total > 0 && (
        <Progress
          value={filled}
          data-credits-bar={warning === null ? "brand" : expired ? "expired" : "warning"}
          indicatorClassName={warning === null ? "bg-brand" : expired ? "bg-destructive" : "bg-amber-500"}
        />
      )}
      {warning !== null && (
        <div data-balance-warning={warning} className={cn("flex flex-wrap items-center gap-2 text-sm", tone)}>
          <TriangleAlert className="size-4 shrink-0" />
          <span className="flex-1">{t(`accountView.${warning}`)}</span>
          <Button variant="outline" size="sm" onClick={() => void openExternal(PRICING_PAGE).catch(() => undefined)}>
            {t("accountView.buyMoreCredits")}
          </Button>
        </div>
      )}
    </section>
  );
}
