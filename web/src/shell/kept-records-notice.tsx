// The one notice that stored records could not be read: their stores went on from their
// defaults, and a copy of each file that held one was kept beside it. It stays until the user
// closes it.

import { TriangleAlertIcon, XIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useKeptRecordsStore } from "@/state/kept-records-store";

export function KeptRecordsNotice() {
  const { t } = useTranslation();
  const kept = useKeptRecordsStore((s) => s.kept);
  const dismiss = useKeptRecordsStore((s) => s.dismiss);
  if (kept.length === 0) return null;
  const copies = [...new Set(kept.map((record) => record.copy))];
  return (
    <div
      role="status"
      aria-live="polite"
      data-slot="kept-records-notice"
      className="fixed start-1/2 top-4 z-50 flex w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 gap-3 rounded-xl border border-brand-border-soft bg-popover/95 p-4 text-popover-foreground shadow-lg backdrop-blur rtl:translate-x-1/2"
    >
      <TriangleAlertIcon className="mt-0.5 size-5 shrink-0 text-brand" aria-hidden="true" />
      <div className="min-w-0 flex-1 text-sm">
        <p>{t("keptRecords.notice", { count: copies.length })}</p>
        <ul className="mt-2 space-y-1 text-xs text-muted-foreground">
          {copies.map((copy) => (
            <li key={copy} dir="ltr" className="font-mono break-all">
              {copy}
            </li>
          ))}
        </ul>
      </div>
      <Button variant="ghost" size="icon-sm" aria-label={t("keptRecords.dismiss")} onClick={dismiss}>
        <XIcon />
      </Button>
    </div>
  );
}
