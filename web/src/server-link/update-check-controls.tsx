// "Check for Updates" and the line under it, for the settings view's About card: a check
// that reports its failure, and the phase it leads to.

import { Loader2Icon, RefreshCwIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { type UpdatePhase, useAppUpdatePhaseStore } from "./app-update-phase-store";
import { check_for_updates_now } from "./update-check";

const PHASE_LINE: Partial<Record<UpdatePhase, string>> = {
  ok: "settingsView.about.upToDate",
  "optional-available": "settingsView.about.updateAvailable",
  downloading: "settingsView.about.downloading",
  "ready-to-restart": "settingsView.about.readyToRestart",
  error: "settingsView.about.checkFailed",
};

export function UpdateCheckControls() {
  const { t } = useTranslation();
  const phase = useAppUpdatePhaseStore((s) => s.phase);
  const checking = phase === "checking";
  const line = PHASE_LINE[phase];
  return (
    <div data-update-check className="flex flex-col items-start gap-2">
      <Button variant="outline" disabled={checking} onClick={() => void check_for_updates_now()}>
        {checking ? <Loader2Icon className="animate-spin" aria-hidden="true" /> : <RefreshCwIcon aria-hidden="true" />}
        {t("settingsView.about.checkForUpdates")}
      </Button>
      {line && (
        <p data-update-phase={phase} className="text-xs text-muted-foreground">
          {t(line)}
        </p>
      )}
    </div>
  );
}
