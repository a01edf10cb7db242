// The upscale view: a source image, a main model (or none) and the Restore and Sharpen passes,
// run on this computer or on a server model, the result beside its source, and its export at
// full size or reduced to a 4K or 2K long edge. The result belongs to this view alone, so
// leaving the view drops it; the source stays in the tool's files.

import { CheckIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { isolate } from "@/i18n";
import { cn } from "@/lib/utils";
import { type UpscaleModel, useSettingsStore } from "@/state/settings-store";
import { useCloudSeam } from "./cloud-seam";
import type { CompareMode } from "./image-compare";
import { export_png_file } from "./image-export";
import { model_files, model_size_label, upscaler_file_for_model } from "./model-files";
import { useToolEngine } from "./tool-engine";
import { useToolFiles, useToolFilesStore } from "./tool-files-store";
import { ExportPngButton, LocalToolLayout, useToolRun } from "./tool-layout";
import { ExportSizeSelect, SwitchRow } from "./tool-view-parts";
import { cloud_run_of, run_log_context, useMountedRef } from "./tool-view-run";
import {
  type ExportSizeValue,
  type ImageSize,
  type UpscaleResult,
  type UpscaleSizeEstimate,
  can_run_upscale,
  estimate_upscale_size,
  expected_output,
  export_choices,
  measure_image,
  resize_with_lanczos,
  upscale_in_cloud,
  upscale_locally,
  useUpscaleProgress,
} from "./upscale";
import { type GateModelFile, UpscaleModelGate } from "./upscale-model-gate";

const VIEW = "upscale";

interface MainModelChoice {
  value: UpscaleModel | null;
  labelKey: string;
  useWhenKey: string;
}

const MAIN_MODELS: readonly MainModelChoice[] = [
  { value: "standard", labelKey: "upscaleView.mainModels.standard.label", useWhenKey: "upscaleView.mainModels.standard.useWhen" },
  { value: "standardAlt", labelKey: "upscaleView.mainModels.standardAlt.label", useWhenKey: "upscaleView.mainModels.altUseWhen" },
  { value: "cleanup", labelKey: "upscaleView.mainModels.cleanup.label", useWhenKey: "upscaleView.mainModels.cleanup.useWhen" },
  { value: "cleanupAlt", labelKey: "upscaleView.mainModels.cleanupAlt.label", useWhenKey: "upscaleView.mainModels.altUseWhen" },
  { value: null, labelKey: "upscaleView.noUpscaleLabel", useWhenKey: "upscaleView.noUpscaleUseWhen" },
];

const MAIN_MODEL_LABEL_KEYS: Readonly<Record<UpscaleModel, string>> = {
  standard: "upscaleView.mainModels.standard.label",
  standardAlt: "upscaleView.mainModels.standardAlt.label",
  cleanup: "upscaleView.mainModels.cleanup.label",
  cleanupAlt: "upscaleView.mainModels.cleanupAlt.label",
};

// The files the local run needs, in the order the gate lists them.
export function upscale_gate_files(
  t: (key: string) => string,
  { model, useRestore, useSharpen }: { model: UpscaleModel | null; useRestore: boolean; useSharpen: boolean },
): GateModelFile[] {
  const files: GateModelFile[] = [];
  const add = (filename: string, label: string) => files.push({ filename, label, sizeLabel: model_size_label(filename) ?? "" });
  if (model) add(upscaler_file_for_model(model), t(MAIN_MODEL_LABEL_KEYS[model]));
  if (useRestore) add(model_files.upscalerRestore, t("upscaleView.preconditioners.restore.label"));
  if (useSharpen) add(model_files.upscalerSharpen, t("upscaleView.preconditioners.sharpen.label"));
  return files;
}

export function UpscaleView() {
  const { t } = useTranslation();
  const seam = useCloudSeam();
  const engine = useToolEngine(VIEW);
  const { sourceFile: source } = useToolFiles(VIEW);
  const setSourceFile = useToolFilesStore((s) => s.setSourceFile);
  const model = useSettingsStore((s) => s.upscaleModel);
  const useRestore = useSettingsStore((s) => s.upscaleUseRestore);
  const useSharpen = useSettingsStore((s) => s.upscaleUseSharpen);
  const setUpscaleModel = useSettingsStore((s) => s.setUpscaleModel);
  const setUseRestore = useSettingsStore((s) => s.setUpscaleUseRestore);
  const setUseSharpen = useSettingsStore((s) => s.setUpscaleUseSharpen);

  const tool = useToolRun();
  const progress = useUpscaleProgress(tool.running);
  const [result, setResult] = useState<UpscaleResult | null>(null);
  const [sourceSize, setSourceSize] = useState<ImageSize | null>(null);
  const [estimate, setEstimate] = useState<UpscaleSizeEstimate | null>(null);
  const [frameMode, setFrameMode] = useState<CompareMode>("after");
  const [exportSize, setExportSize] = useState<ExportSizeValue>("full");
  const [exporting, setExporting] = useState(false);
  const mounted = useMountedRef();

  // The source's pixel size; an answer for an older source is dropped.
  useEffect(() => {
    setSourceSize(null);
    if (!source) return;
    let cancelled = false;
    measure_image(source).then(
      (size) => {
        if (!cancelled) setSourceSize(size);
      },
      (error: unknown) => console.error("Failed to read the source image's size", error),
    );
    return () => {
      cancelled = true;
    };
  }, [source]);

  const width = sourceSize?.width;
  const height = sourceSize?.height;
  useEffect(() => {
    setEstimate(null);
    if (width === undefined || height === undefined) return;
    let cancelled = false;
    estimate_upscale_size(width, height, model).then(
      (answer) => {
        if (!cancelled) setEstimate(answer);
      },
      (error: unknown) => console.error("Failed to estimate the upscale output size", error),
    );
    return () => {
      cancelled = true;
    };
  }, [width, height, model]);

  const clearResult = () => {
    setResult(null);
    tool.clearFailure();
  };

  const choice = { model, useRestore, useSharpen };
  const upscaling = model !== null;
  const canRun = can_run_upscale({
    hasSource: source !== null,
    needsAccount: engine.needsAccount,
    runningInCloud: engine.runningInCloud,
    running: tool.running,
    choice,
  });

  const start = async () => {
    if (!source) return;
    setResult(null);
    setExportSize("full");
    const cloud = cloud_run_of(engine, source);
    const answer = await tool.run(() => (cloud ? upscale_in_cloud(seam.runToolJob, cloud) : upscale_locally(source, choice)), {
      fallback: t("upscaleView.upscaleFailed"),
      logContext: run_log_context("cloud upscale failed", cloud),
    });
    if (answer) {
      setResult(answer);
      setFrameMode("after");
    }
  };

  const choices = result ? export_choices(result.outputSize) : [];
  // A label made here is one value: in a right-to-left list its pair would read height first.
  const exportOptions = result
    ? choices.map((entry) => ({
        value: entry.value,
        label:
          entry.sizeLabel === null
            ? t("upscaleView.fullSizeWithDimensions", { width: entry.width, height: entry.height })
            : isolate(`${entry.sizeLabel} (${entry.width}×${entry.height})`),
      }))
    : [{ value: "full", label: t("upscaleView.fullSize") }];

  const exportResult = async () => {
    if (!result) return;
    setExporting(true);
    try {
      const longEdge = choices.find((entry) => entry.value === exportSize)?.longEdge ?? null;
      const file = longEdge === null ? result.file : await resize_with_lanczos(result.file, longEdge);
      await export_png_file(file, result.file.name);
    } catch (error) {
      console.error("Failed to export the upscaled image", error);
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  const gateFiles = engine.runningInCloud ? [] : upscale_gate_files(t, choice);
  const expected = sourceSize ? expected_output(sourceSize, model) : null;

  const localChoice = (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-2">
        <p className="text-sm font-medium">{t("upscaleView.modelHint")}</p>
        {MAIN_MODELS.map((entry) => {
          const chosen = entry.value === model;
          const size = entry.value ? model_size_label(upscaler_file_for_model(entry.value)) : undefined;
          return (
            <button
              key={entry.value ?? "none"}
              type="button"
              aria-pressed={chosen}
              data-slot="upscale-model-choice"
              onClick={() => setUpscaleModel(entry.value)}
              className={cn(
                "flex w-full items-start gap-2 rounded-lg border p-2.5 text-start text-sm transition-colors outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
                chosen ? "border-brand-border-soft bg-brand-soft" : "hover:bg-muted",
              )}
            >
              <CheckIcon aria-hidden="true" className={cn("mt-0.5 size-4 shrink-0 text-brand", !chosen && "invisible")} />
              <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                <span className="flex items-center justify-between gap-2">
                  <span className="font-medium">{t(entry.labelKey)}</span>
                  {size && (
                    <span dir="ltr" className="shrink-0 text-xs text-muted-foreground tabular-nums">
                      {size}
                    </span>
                  )}
                </span>
                <span className="text-xs text-muted-foreground">{t(entry.useWhenKey)}</span>
              </span>
            </button>
          );
        })}
      </div>
      {expected && (
        <div data-slot="upscale-expected-output" className="flex flex-col gap-1 rounded-lg bg-muted p-2.5 text-xs">
          <p className="font-medium">{t("upscaleView.expectedOutput", { width: expected.width, height: expected.height })}</p>
          {estimate?.willBeCapped && (
            <p className="text-muted-foreground">
              {t("upscaleView.memoryCapNotice", {
                outWidth: estimate.outputSize.width,
                outHeight: estimate.outputSize.height,
                procWidth: estimate.processedSize.width,
                procHeight: estimate.processedSize.height,
              })}
            </p>
          )}
        </div>
      )}
      <div data-slot="upscale-cleanup" className="flex flex-col gap-3">
        <p className="text-sm font-medium">{t("upscaleView.cleanupHint")}</p>
        <SwitchRow
          label={t("upscaleView.preconditioners.restore.label")}
          description={t("upscaleView.preconditioners.restore.description")}
          checked={useRestore}
          onCheckedChange={setUseRestore}
        />
        <SwitchRow
          label={t("upscaleView.preconditioners.sharpen.label")}
          description={t("upscaleView.preconditioners.sharpen.description")}
          checked={useSharpen}
          onCheckedChange={setUseSharpen}
        />
      </div>
    </div>
  );

  return (
    <LocalToolLayout
      engine={engine}
      tool={VIEW}
      title={t("tools.upscale.label")}
      description={t("upscaleView.description")}
      gate={(content) => <UpscaleModelGate models={gateFiles}>{content}</UpscaleModelGate>}
      source={source}
      onSourceChosen={(file) => {
        setSourceFile(VIEW, file);
        clearResult();
      }}
      result={result?.file ?? null}
      afterLabel={t(upscaling ? "upscaleView.afterUpscaled" : "upscaleView.afterCleanedUp")}
      frameMode={frameMode}
      onFrameModeChange={setFrameMode}
      running={tool.running}
      progressText={
        <>
          <p>{t(upscaling ? "upscaleView.upscalingNotice" : "upscaleView.cleaningUp")}</p>
          {progress && progress.total > 0 && (
            <p data-slot="upscale-progress" dir="ltr" className="tabular-nums">
              {progress.completed} / {progress.total}
            </p>
          )}
        </>
      }
      failure={tool.failure}
      onEngineChange={clearResult}
      {...(sourceSize ? { inputMegapixels: (sourceSize.width * sourceSize.height) / 1_000_000 } : {})}
      localChoice={localChoice}
      sourceControls={
        <Button className="w-full" disabled={!canRun} onClick={() => void start()}>
          {tool.running
            ? t(upscaling ? "upscaleView.upscaling" : "upscaleView.cleaningUp")
            : t(upscaling ? "tools.upscale.label" : "upscaleView.cleanUp")}
        </Button>
      }
      hasResult={result !== null}
      resultControls={
        result && (
          <>
            {result.wasDownscaled && (
              <p className="text-xs text-muted-foreground">
                {t("upscaleView.downscaleNotice", {
                  reqWidth: result.requestedSize.width,
                  reqHeight: result.requestedSize.height,
                  procWidth: result.processedSize.width,
                  procHeight: result.processedSize.height,
                })}
              </p>
            )}
            <ExportSizeSelect value={exportSize} options={exportOptions} onChange={(value) => setExportSize(value as ExportSizeValue)} />
            <ExportPngButton exporting={exporting} onClick={() => void exportResult()} />
          </>
        )
      }
    />
  );
}
