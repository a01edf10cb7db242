// The sidebar footer's update line: the percentage while an optional update downloads, then
// "Update ready" with a restart into the installer. Closing it hides it until the page
// reloads.

import { XIcon } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { install_app_update } from "@/platform/commands";
import { progress_percent, useAppUpdatePhaseStore } from "./app-update-phase-store";

let closedForThisPage = false;

// For tests: as on a fresh page.
export function reset_update_banner(): void {
  closedForThisPage = false;
}

export function UpdateBanner() {
  const { t } = useTranslation();
  const phase = useAppUpdatePhaseStore((s) => s.phase);
  const progress = useAppUpdatePhaseStore((s) => s.progress);
  const [closed, setClosed] = useState(closedForThisPage);
  if (closed || (phase !== "downloading" && phase !== "ready-to-restart")) return null;

  if (phase === "downloading") {
    const percent = Math.round(progress_percent(progress));
    return (
      <div data-update-banner="downloading" className="rounded-md bg-surface-2 px-2 py-1.5 text-xs text-muted-foreground">
        {t("appUpdate.banner.downloading", { percent })}
      </div>
    );
  }
  const close = () => {
    closedForThisPage = true;
    setClosed(true);
  };
  return (
    <div data-update-banner="ready" className="flex items-center gap-2 rounded-md bg-surface-2 px-2 py-1.5 text-xs">
      <span className="min-w-0 flex-1 truncate">{t("appUpdate.banner.ready")}</span>
      <Button size="xs" data-update-restart onClick={() => void install_app_update().catch(() => undefined)}>
        {t("appUpdate.banner.restart")}
      </Button>
      <Button variant="ghost" size="icon-xs" aria-label={t("common.cancel")} data-update-banner-close onClick={close}>
        <XIcon />
      </Button>
    </div>
  );
}
