// Saving the diagnostic log bundle to a file the user chooses.

import { CheckIcon, FileTextIcon, Loader2Icon } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { save_logs } from "@/platform/commands";
import { saveDialog } from "@/platform/dialog";
import { RowSection } from "./section";

type LogState = "idle" | "saving" | "saved" | "error";

// "korvane-logs-" and the UTC date and time to the minute as twelve digits.
export function log_file_name(now: Date): string {
  return `korvane-logs-${now.toISOString().slice(0, 16).replace(/[-:T]/g, "")}.txt`;
}

export function LogsSection() {
  const { t } = useTranslation();
  const [state, setState] = useState<LogState>("idle");

  const save = async () => {
    setState("saving");
    try {
      const destination = await saveDialog({
        defaultPath: log_file_name(new Date()),
        filters: [{ name: t("collectLogs.fileFilter"), extensions: ["txt"] }],
      });
      if (destination === null) {
        setState("idle");
        return;
      }
      await save_logs({ destination });
      setState("saved");
    } catch {
      setState("error");
    }
  };

  return (
    <RowSection
      slot="settings-logs"
      label={t("collectLogs.label")}
      description={t("collectLogs.description")}
      control={
        <Button variant="outline" size="sm" disabled={state === "saving"} onClick={() => void save()}>
          {state === "saving" ? (
            <Loader2Icon aria-hidden="true" data-slot="spinner" className="animate-spin" />
          ) : state === "saved" ? (
            <CheckIcon aria-hidden="true" className="text-brand" />
          ) : (
            <FileTextIcon aria-hidden="true" />
          )}
          {t(state === "saved" ? "collectLogs.saved" : "collectLogs.save")}
        </Button>
      }
    >
      {state === "error" && (
        <p role="alert" className="mt-2 text-xs text-destructive">
          {t("collectLogs.failed")}
        </p>
      )}
    </RowSection>
  );
}
