// The object mask view: on this computer it detects the objects of an image, lets the user
// click them to select them and exports their masks (united into one, or one file per object
// into a folder); on a server model it sends the image with a short English description and
// exports the mask that comes back. Large images are scaled down once, when opened, so that
// detection, preview and export never handle more than 2048 pixels on the long side.

import { type ReactNode, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DownloadIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { shrink_image_long_edge } from "@/lib/shrink-image";
import { useSettingsStore } from "@/state/settings-store";
import { ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";
import { useCloudSeam } from "./cloud-seam";
import { DetectionViewport } from "./detection-viewport";
import { type CompareMode, ImageCompareModeToggle, SingleImageView, SplitCompareView, available_compare_modes } from "./image-compare";
import { export_files_to_folder, export_png_file } from "./image-export";
import { build_selection_preview, encode_mask_png, mergeMaskFiles } from "./mask-image";
import { ModelComparisonTable, tier_rows } from "./model-comparison-table";
import { model_file_for_tool, model_size_label } from "./model-files";
import { ModelGate } from "./model-gate";
import { type Detection, useObjectDetection } from "./object-detection";
import { run_cloud_tool } from "./run-cloud-tool";
import { useToolEngine } from "./tool-engine";
import { useToolFiles, useToolFilesStore } from "./tool-files-store";
import { base64_to_png_file } from "./tool-io";
import { LocalToolLayout, useToolRun } from "./tool-layout";
import { SwitchRow } from "./tool-view-parts";
import { cloud_run_of, run_log_context, useMountedRef } from "./tool-view-run";
import { useObjectUrl } from "./use-object-url";

const VIEW = "object-mask-generator";
const CLOUD_TOOL = "object-mask";
const DETECTION_LONG_EDGE = 2048;

// "mask-01-traffic-light.png": the position among the selected, then the label with every run
// of white space made one "-".
export function mask_file_name(position: number, label: string): string {
  return `mask-${String(position).padStart(2, "0")}-${label.replace(/\s+/g, "-")}.png`;
}

// The masks of the selected detections, in detection order, as one file each for the folder.
export function per_object_mask_files(detections: readonly Detection[], selected: ReadonlySet<number>) {
  return detections
    .filter((_, index) => selected.has(index))
    .map((detection, position) => ({ file: base64_to_png_file(detection.maskPngBase64, "mask.png"), name: mask_file_name(position + 1, detection.label) }));
}

export type MaskMainContent = "split" | "before" | "cloud-mask" | "cloud-source" | "detection" | "none";

// What the main area shows, by the chosen frame mode and what exists.
export function mask_main_content({
  mode,
  hasBefore,
  hasAfter,
  cloud,
  hasCloudMask,
  hasPreview,
}: {
  mode: CompareMode;
  hasBefore: boolean;
  hasAfter: boolean;
  cloud: boolean;
  hasCloudMask: boolean;
  hasPreview: boolean;
}): MaskMainContent {
  if (mode === "compare" && hasBefore && hasAfter) return "split";
  if (mode === "before" && hasBefore) return "before";
  if (cloud) return hasCloudMask ? "cloud-mask" : "cloud-source";
  if (hasPreview) return "detection";
  return "none";
}

export function ObjectMaskGeneratorView() {
  const { t } = useTranslation();
  const seam = useCloudSeam();
  const engine = useToolEngine(CLOUD_TOOL);
  const cloud = engine.runningInCloud;
  const { sourceFile: source } = useToolFiles(VIEW);
  const setSourceFile = useToolFilesStore((s) => s.setSourceFile);
  const tier = useSettingsStore((s) => s.objectDetectDefaultTier);
  const setTier = useSettingsStore((s) => s.setObjectDetectDefaultTier);

  const [scaledDown, setScaledDown] = useState(false);
  const [readyFile, setReadyFile] = useState<string | null>(null);
  const [combine, setCombine] = useState(true);
  const [frameMode, setFrameMode] = useState<CompareMode>("after");
  const [selectionUrl, setSelectionUrl] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [prompt, setPrompt] = useState("");
  const [cloudMask, setCloudMask] = useState<File | null>(null);
  const tool = useToolRun();
  const mounted = useMountedRef();
  const preparing = useRef(0);

  const modelFile = model_file_for_tool("objectDetect", tier);
  const sizes = {
    fast: model_size_label(model_file_for_tool("objectDetect", "fast")) ?? "",
    quality: model_size_label(model_file_for_tool("objectDetect", "quality")) ?? "",
  };
  const rows = tier_rows(t, sizes);
  const tierLabel = rows.find((row) => row.tier === tier)?.label ?? "";

  const detection = useObjectDetection(source, !cloud && readyFile === modelFile, tier);
  const { detections, selectedIndexes, setSelectedIndexes } = detection;
  const panZoom = usePanZoom();
  const { resetView } = panZoom;
  useEffect(() => resetView(), [detection.previewUrl, resetView]);

  const sourceUrl = useObjectUrl(source);
  const cloudMaskUrl = useObjectUrl(cloudMask);

  // The tinted selection over the source; a superseded preview's URL is revoked, and the last
  // one when the view closes.
  useEffect(() => {
    setSelectionUrl(null);
    if (!source || selectedIndexes.size === 0) return;
    const masks = detections.filter((_, index) => selectedIndexes.has(index)).map((d) => d.maskPngBase64);
    let cancelled = false;
    let made: string | null = null;
    build_selection_preview(source, masks).then(
      (url) => {
        if (cancelled) URL.revokeObjectURL(url);
        else {
          made = url;
          setSelectionUrl(url);
        }
      },
      (error: unknown) => console.error("Failed to build the selection preview", error),
    );
    return () => {
      cancelled = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [source, selectedIndexes, detections]);

  const clearCloud = () => {
    setCloudMask(null);
    tool.clearFailure();
  };

  const openSource = async (file: File) => {
    const attempt = ++preparing.current;
    try {
      const prepared = await shrink_image_long_edge(file, DETECTION_LONG_EDGE);
      if (attempt !== preparing.current || !mounted.current) return;
      setScaledDown(prepared !== file);
      setSourceFile(VIEW, prepared);
      clearCloud();
    } catch (error) {
      if (attempt !== preparing.current) return;
      console.error("Failed to prepare the source image", error);
      setSourceFile(VIEW, null);
      setScaledDown(false);
    }
  };

  const generateMask = async () => {
    const run = source ? cloud_run_of(engine, source, prompt) : null;
    if (!run) return;
    setCloudMask(null);
    const answer = await tool.run(() => run_cloud_tool(seam.runToolJob, run), {
      fallback: t("objectMaskGeneratorView.maskFailed"),
      logContext: run_log_context("cloud masking failed", run),
    });
    if (answer) {
      setCloudMask(answer);
      setFrameMode("after");
    }
  };

  const exportMasks = async () => {
    setExporting(true);
    try {
      let saved: boolean;
      if (cloud) {
        if (!cloudMask) return;
        saved = await export_png_file(cloudMask, `mask-${Date.now()}.png`);
      } else if (combine) {
        const files = detections
          .filter((_, index) => selectedIndexes.has(index))
          .map((d, i) => base64_to_png_file(d.maskPngBase64, `d${i}.png`));
        const name = `mask-${Date.now()}.png`;
        saved = await export_png_file(await encode_mask_png(await mergeMaskFiles(files), name), name);
      } else {
        saved = await export_files_to_folder(per_object_mask_files(detections, selectedIndexes));
      }
      if (saved && mounted.current) setSelectedIndexes(new Set());
    } catch (error) {
      console.error("Failed to export the masks", error);
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  const before = sourceUrl ? { url: sourceUrl, label: t("common.beforeOriginal") } : null;
  const afterUrl = cloud ? cloudMaskUrl : selectionUrl;
  const after = afterUrl
    ? { url: afterUrl, label: t(cloud ? "objectMaskGeneratorView.afterMask" : "objectMaskGeneratorView.afterSelection") }
    : null;
  const modes = available_compare_modes(before, after);
  const content = mask_main_content({
    mode: frameMode,
    hasBefore: before !== null,
    hasAfter: after !== null,
    cloud,
    hasCloudMask: cloudMaskUrl !== null,
    hasPreview: detection.previewUrl !== null,
  });

  let main: ReactNode = null;
  if (content === "split" && before && after) main = <SplitCompareView before={before} after={after} />;
  else if (content === "before" && before) main = <SingleImageView src={before.url} label={before.label} />;
  else if (content === "cloud-mask" && after) main = <SingleImageView src={after.url} label={after.label} />;
  else if (content === "cloud-source" && before) main = <SingleImageView src={before.url} label={before.label} />;
  else if (content === "detection" && detection.previewUrl) {
    main = (
      <DetectionViewport
        previewUrl={detection.previewUrl}
        imageAlt={t("objectMaskGeneratorView.openedImageAlt")}
        detections={detections}
        isDetecting={detection.isDetecting}
        detectError={detection.detectError}
        selectedIndexes={selectedIndexes}
        onToggle={detection.toggleSelected}
        imgRef={panZoom.imgRef}
        zoom={panZoom.zoom}
        naturalSize={panZoom.naturalSize}
        cursor={panZoom.cursor}
        viewportProps={panZoom.viewportProps}
        contentStyle={panZoom.contentStyle}
        onImageLoad={panZoom.handleImageLoad}
      />
    );
  }

  const [naturalWidth, naturalHeight] = useSourceSize(scaledDown ? sourceUrl : null);
  const canExport = !exporting && (cloud ? cloudMask !== null : selectedIndexes.size > 0);
  const canGenerate = source !== null && engine.cloudModel !== undefined && prompt.trim() !== "" && !tool.running && !engine.needsAccount;
  const exportText = exporting
    ? t("common.exporting")
    : cloud || combine
      ? t("objectMaskGeneratorView.exportMask")
      : t("objectMaskGeneratorView.exportNMasks", { count: selectedIndexes.size });

  return (
    <LocalToolLayout
      engine={engine}
      tool={CLOUD_TOOL}
      title={t("tools.object-mask-generator.label")}
      description={t("objectMaskGeneratorView.description")}
      gate={(inner) => (
        <ModelGate
          key={modelFile}
          filename={modelFile}
          label={t("objectMaskGeneratorView.modelGateLabel", { tier: tierLabel })}
          sizeLabel={sizes[tier]}
          bypass={cloud}
          onReady={setReadyFile}
        >
          {inner}
        </ModelGate>
      )}
      source={source}
      onSourceChosen={(file) => void openSource(file)}
      frame={
        <div data-slot="mask-frame" data-content={content} className="flex min-h-0 flex-1 flex-col gap-2">
          {modes.length > 1 && (
            <div className="flex items-center">
              <ImageCompareModeToggle
                availableModes={modes}
                mode={modes.includes(frameMode) ? frameMode : modes[0]!}
                onModeChange={setFrameMode}
              />
            </div>
          )}
          <div className="relative min-h-0 flex-1">{main}</div>
        </div>
      }
      belowFrame={
        scaledDown &&
        naturalWidth !== null && (
          <p data-slot="source-scaled-down" className="text-xs text-muted-foreground">
            {t("objectMaskGeneratorView.sourceScaledDown")}{" "}
            <span dir="ltr" className="tabular-nums">
              {naturalWidth} × {naturalHeight}
            </span>
          </p>
        )
      }
      running={tool.running}
      progressText={<p>{t("common.generating")}</p>}
      failure={null}
      onEngineChange={clearCloud}
      modelHeading={t("common.model")}
      localChoice={<ModelComparisonTable rows={rows} selected={tier} onSelect={setTier} />}
      afterModelChoice={
        cloud && (
          <div className="flex flex-col gap-2">
            <Label htmlFor="object-mask-prompt" className="text-sm">
              {t("objectMaskGeneratorView.promptLabel")}
            </Label>
            <Input
              id="object-mask-prompt"
              dir="ltr"
              value={prompt}
              placeholder={t("objectMaskGeneratorView.promptPlaceholder")}
              onChange={(event) => setPrompt(event.target.value)}
            />
            <Button className="w-full" disabled={!canGenerate} onClick={() => void generateMask()}>
              {t(tool.running ? "common.generating" : "objectMaskGeneratorView.generateMask")}
            </Button>
            {tool.failure && (
              <p data-slot="cloud-failure" role="alert" className="text-sm text-destructive">
                {tool.failure}
              </p>
            )}
          </div>
        )
      }
      sourceControls={
        <>
          {!cloud && <SwitchRow label={t("autoDetectMaskDialog.combineIntoOneMask")} checked={combine} onCheckedChange={setCombine} />}
          {content === "detection" && (
            <div className="flex justify-center">
              <ZoomControls {...zoomControlsFor(panZoom)} onZoomTo={panZoom.zoomTo} />
            </div>
          )}
          <Button className="w-full" disabled={!canExport} onClick={() => void exportMasks()}>
            <DownloadIcon aria-hidden="true" />
            {exportText}
          </Button>
        </>
      }
    />
  );
}

// The natural size of the image at the URL once it has loaded; nulls before.
function useSourceSize(url: string | null): [number | null, number | null] {
  const [size, setSize] = useState<{ url: string; width: number; height: number } | null>(null);
  useEffect(() => {
    if (!url) return;
    let cancelled = false;
    const image = new Image();
    image.onload = () => {
      if (!cancelled) setSize({ url, width: image.naturalWidth, height: image.naturalHeight });
    };
    image.src = url;
    return () => {
      cancelled = true;
    };
  }, [url]);
  return size && size.url === url ? [size.width, size.height] : [null, null];
}
