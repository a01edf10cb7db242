// The graphics card section: whether the local tools run on the graphics card. The switch
// shows the effective choice, which follows the card's recommendation until the user sets it.

import { CpuIcon, ZapIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Switch } from "@/components/ui/switch";
import { type GpuStatus, gpu_status } from "@/platform/commands";
import { useCpuStatus } from "@/local-ai";
import { useLoaded } from "@/lib/use-loaded";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/state/settings-store";
import { RowSection } from "./section";

// What a failed `gpu_status` counts as: no usable card.
export const FALLBACK_GPU_STATUS: Readonly<GpuStatus> = Object.freeze({
  supported: false,
  unsupportedReason: "no_adapter",
  adapters: [],
  selected: null,
  recommended: false,
});

// Off unless the card is usable; then the user's choice, or the recommendation while there is
// none.
export function effective_use_gpu(status: GpuStatus | null, useGpu: boolean | null): boolean {
  if (!status?.supported) return false;
  return useGpu ?? status.recommended;
}

const gpu_status_or_fallback = () => gpu_status().catch((): GpuStatus => FALLBACK_GPU_STATUS);

export function GpuSection() {
  const { t } = useTranslation();
  const useGpu = useSettingsStore((s) => s.useGpu);
  const setUseGpu = useSettingsStore((s) => s.setUseGpu);
  const gpu = useLoaded(gpu_status_or_fallback);
  const cpu = useCpuStatus();

  if (cpu && !cpu.supported) {
    return (
      <section data-slot="settings-gpu" className="border-t pt-8">
        <div data-slot="cpu-unsupported" className="flex items-start gap-3 rounded-lg border bg-muted/40 p-4">
          <CpuIcon aria-hidden="true" className="mt-0.5 size-5 shrink-0 text-muted-foreground" />
          <div className="space-y-1">
            <p className="text-sm font-medium">{t("cpuSettings.label")}</p>
            <p className="text-xs text-muted-foreground">
              {t(cpu.unsupportedReason === "not_x86" ? "cpuSettings.notX86" : "cpuSettings.noAvx2")}
            </p>
          </div>
        </div>
      </section>
    );
  }

  const on = effective_use_gpu(gpu, useGpu);
  const Icon = on ? ZapIcon : CpuIcon;
  return (
    <RowSection
      slot="settings-gpu"
      label={t("gpuSettings.label")}
      description={t("gpuSettings.description")}
      icon={<Icon aria-hidden="true" className={cn("size-5 shrink-0", on ? "text-brand" : "text-muted-foreground")} />}
      control={
        <Switch
          aria-label={t("gpuSettings.label")}
          checked={on}
          disabled={!gpu?.supported}
          onCheckedChange={(checked) => setUseGpu(checked)}
        />
      }
    >
      <div data-slot="gpu-info" className="mt-3 space-y-1 rounded-lg border bg-muted/40 p-3 text-xs">
        <GpuInfo status={gpu} />
      </div>
    </RowSection>
  );
}

function GpuInfo({ status }: { status: GpuStatus | null }) {
  const { t } = useTranslation();
  if (!status) return <p className="text-muted-foreground">{t("gpuSettings.detecting")}</p>;
  if (status.supported && status.selected) {
    return (
      <>
        <p>{t("gpuSettings.using", { adapter: status.selected.name })}</p>
        <p className="text-muted-foreground">
          {t(status.recommended ? "gpuSettings.recommendedNote" : "gpuSettings.weakGpuNote")}
        </p>
      </>
    );
  }
  return (
    <>
      <p>{t("gpuSettings.unavailable")}</p>
      <p className="text-muted-foreground">{t(`gpuSettings.reason.${status.unsupportedReason ?? "no_adapter"}`)}</p>
    </>
  );
}
