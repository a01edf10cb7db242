// The processor check of the local tools (x86-64 with AVX2), and the notice a tool view shows
// in place of its controls when the processor lacks it.

import { CpuIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useLoaded } from "@/lib/use-loaded";
import { type CpuStatus, cpu_status } from "@/platform/commands";

const SUPPORTED: CpuStatus = Object.freeze({ supported: true, unsupportedReason: null });

// A failed call counts as supported: the native commands then refuse the work themselves.
export async function fetch_cpu_status(): Promise<CpuStatus> {
  try {
    return await cpu_status();
  } catch {
    return SUPPORTED;
  }
}

// null until the first answer after mount.
export function useCpuStatus(): CpuStatus | null {
  return useLoaded(fetch_cpu_status);
}

export function CpuUnsupportedPanel({ status, onUseCloud }: { status: CpuStatus; onUseCloud?: () => void }) {
  const { t } = useTranslation();
  return (
    <div data-slot="cpu-unsupported-panel" className="flex min-h-0 flex-1 items-center justify-center p-8">
      <div className="flex max-w-md flex-col items-center gap-3 text-center">
        <CpuIcon aria-hidden="true" className="size-10 text-muted-foreground" />
        <h2 className="font-heading text-lg font-medium">{t("cpuSettings.label")}</h2>
        <p className="text-sm text-muted-foreground">
          {t(status.unsupportedReason === "not_x86" ? "cpuSettings.notX86" : "cpuSettings.noAvx2")}
        </p>
        {onUseCloud && (
          <Button variant="outline" size="sm" onClick={onUseCloud}>
            {t("toolEngine.useCloudInstead")}
          </Button>
        )}
      </div>
    </div>
  );
}
