// The shape the background remover and the depth map share: a source, a fast or quality
// model (or a server model), a run that stores its result in the tool's files, and an export.
// Source and result stay when the user moves to another view, until the workspace is reset.

import { type CSSProperties, type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { type ModelTier, useSettingsStore } from "@/state/settings-store";
import { useCloudSeam } from "./cloud-seam";
import type { CompareMode } from "./image-compare";
import { export_png_file } from "./image-export";
import { ModelComparisonTable, tier_rows } from "./model-comparison-table";
import { model_file_for_tool, model_size_label } from "./model-files";
import { ModelGate } from "./model-gate";
import { run_cloud_tool } from "./run-cloud-tool";
import { useToolEngine } from "./tool-engine";
import { useToolFiles, useToolFilesStore } from "./tool-files-store";
import { ExportPngButton, LocalToolLayout, useToolRun } from "./tool-layout";
import { local_tool, type ToolViewId } from "./tool-table";
import { cloud_run_of, run_log_context, useMountedRef } from "./tool-view-run";

export interface TieredToolTexts {
  titleKey: string;
  descriptionKey: string;
  gateLabelKey: string;
  afterKey: string;
  runningNoticeKey: string;
  runKey: string;
  runningKey: string;
  failureKey: string;
  // "background removal failed", completed by the model id.
  logContext: string;
}

export interface TieredToolViewProps {
  viewId: Extract<ToolViewId, "background-remover" | "depth-map-generator">;
  texts: TieredToolTexts;
  runLocally: (source: File, tier: ModelTier) => Promise<File>;
  frameBodyClassName: string;
  frameBodyStyle?: CSSProperties;
  // The controls above the export button (an export size, for example).
  exportOptions?: ReactNode;
  // Makes the file that is saved from the result.
  prepareExport: (result: File) => Promise<File>;
}

const TIER_SETTERS = {
  backgroundRemoverDefaultTier: "setBackgroundRemoverDefaultTier",
  depthEstimatorDefaultTier: "setDepthEstimatorDefaultTier",
  objectDetectDefaultTier: "setObjectDetectDefaultTier",
} as const;

export function TieredToolView({
  viewId,
  texts,
  runLocally,
  frameBodyClassName,
  frameBodyStyle,
  exportOptions,
  prepareExport,
}: TieredToolViewProps) {
  const { t } = useTranslation();
  const definition = local_tool(viewId);
  const seam = useCloudSeam();
  const engine = useToolEngine(definition.cloudTool);
  const { sourceFile: source, resultFile: result } = useToolFiles(viewId);
  const setSourceFile = useToolFilesStore((s) => s.setSourceFile);
  const setResultFile = useToolFilesStore((s) => s.setResultFile);
  const tiered = definition.tiered!;
  const tier = useSettingsStore((s) => s[tiered.setting]);
  const setTier = useSettingsStore((s) => s[TIER_SETTERS[tiered.setting]]);
  const tool = useToolRun();
  const [frameMode, setFrameMode] = useState<CompareMode>("after");
  const [exporting, setExporting] = useState(false);
  const mounted = useMountedRef();

  const sizes = {
    fast: model_size_label(model_file_for_tool(tiered.kind, "fast")) ?? "",
    quality: model_size_label(model_file_for_tool(tiered.kind, "quality")) ?? "",
  };
  const rows = tier_rows(t, sizes);
  const tierLabel = rows.find((row) => row.tier === tier)?.label ?? "";
  const file = model_file_for_tool(tiered.kind, tier);

  const clearResult = () => {
    setResultFile(viewId, null);
    tool.clearFailure();
  };

  const start = async () => {
    if (!source) return;
    setResultFile(viewId, null);
    const cloud = cloud_run_of(engine, source);
    const answer = await tool.run(() => (cloud ? run_cloud_tool(seam.runToolJob, cloud) : runLocally(source, tier)), {
      fallback: t(texts.failureKey),
      logContext: run_log_context(texts.logContext, cloud),
    });
    if (answer) {
      setResultFile(viewId, answer);
      setFrameMode("after");
    }
  };

  const exportResult = async () => {
    if (!result) return;
    setExporting(true);
    try {
      await export_png_file(await prepareExport(result), result.name);
    } catch (error) {
      console.error("Failed to export the result", error);
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  return (
    <LocalToolLayout
      engine={engine}
      tool={definition.cloudTool}
      title={t(texts.titleKey)}
      description={t(texts.descriptionKey)}
      gate={(content) => (
        <ModelGate
          key={file}
          filename={file}
          label={t(texts.gateLabelKey, { tier: tierLabel })}
          sizeLabel={sizes[tier]}
          bypass={engine.runningInCloud}
        >
          {content}
        </ModelGate>
      )}
      source={source}
      onSourceChosen={(chosen) => {
        setSourceFile(viewId, chosen);
        tool.clearFailure();
      }}
      result={result}
      afterLabel={t(texts.afterKey)}
      frameMode={frameMode}
      onFrameModeChange={setFrameMode}
      frameBodyClassName={frameBodyClassName}
      {...(frameBodyStyle ? { frameBodyStyle } : {})}
      running={tool.running}
      progressText={<p>{t(texts.runningNoticeKey)}</p>}
      failure={tool.failure}
      onEngineChange={clearResult}
      modelHeading={t("common.model")}
      localChoice={<ModelComparisonTable rows={rows} selected={tier} onSelect={setTier} />}
      sourceControls={
        <Button className="w-full" disabled={tool.running || engine.needsAccount} onClick={() => void start()}>
          {t(tool.running ? texts.runningKey : texts.runKey)}
        </Button>
      }
      resultControls={
        <>
          {exportOptions}
          <ExportPngButton exporting={exporting} onClick={() => void exportResult()} />
        </>
      }
    />
  );
}
