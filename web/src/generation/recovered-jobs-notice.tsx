// The sidebar's note that results of an earlier run were recovered at this start. Mounting
// it starts the recovery (once per page load, once a gallery folder is set).

import { CircleCheck, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useJobRecovery } from "./recovery";

export function RecoveredJobsNotice() {
  const { t } = useTranslation();
  const recovered = useJobRecovery();
  const [closed, setClosed] = useState(false);
  if (recovered <= 0 || closed) return null;
  return (
    <div role="status" data-recovered-jobs={recovered} className="flex items-center gap-2 rounded-md border bg-card px-2 py-1.5 text-xs">
      <CircleCheck className="size-4 shrink-0 text-primary" aria-hidden />
      <span className="flex-1">
        {t("jobRecovery.saved")} <span className="font-semibold tabular-nums">{recovered}</span>
      </span>
      <Button variant="ghost" size="icon-xs" onClick={() => setClosed(true)}>
        <X />
        <span className="sr-only">{t("common.cancel")}</span>
      </Button>
    </div>
  );
}
