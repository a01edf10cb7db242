// The left half of the image generation view: the base image and the result, the toolbar
// that saves, reuses and replaces them, the job's progress and the recent results.

import { Check, History, ImagePlus, LoaderCircle, Pencil, Save, Trash2, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { GenerationProgressOverlay, RecentResults, image_metadata, latest_gallery_image, save_image_result } from "@/generation";
import { type CompareMode, ImageCompare } from "@/local-ai";
import { ImageDropZone } from "@/paste";
import { useSettingsStore } from "@/state/settings-store";
import { CameraGuideLayer } from "./camera/camera-guide-overlay";
import { useImageGenerationStore } from "./image-generation-store";
import { type WorkspaceMode, useImageWorkspaceStore } from "./image-workspace-store";
import { UNKEYED } from "./unkeyed-texts";

const SHOW_OUTCOME_MS = 2_000;

const TO_COMPARE: Record<WorkspaceMode, CompareMode> = { result: "after", original: "before", compare: "compare" };
const TO_WORKSPACE: Record<CompareMode, WorkspaceMode> = { after: "result", before: "original", compare: "compare" };

const setBase = (file: File, onSet?: () => void) => void useImageWorkspaceStore.getState().setOriginalImage(file, onSet);

// An outcome shown for two seconds, then the button's plain state again.
function useBriefOutcome<T extends string>(): [T | null, (outcome: T) => void] {
  const [outcome, setOutcome] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = (next: T) => {
    setOutcome(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOutcome(null), SHOW_OUTCOME_MS);
  };
  return [outcome, show];
}

export function SaveToGalleryButton() {
  const { t } = useTranslation();
  const folder = useSettingsStore((s) => s.galleryFolder);
  const image = useImageWorkspaceStore((s) => s.resultImage ?? s.originalImage);
  const [saving, setSaving] = useState(false);
  const [outcome, show] = useBriefOutcome<"saved" | "failed">();
  const save = async () => {
    if (!image || !folder) return;
    const s = useImageGenerationStore.getState();
    setSaving(true);
    try {
      const metadata = image_metadata(s.prompt, s.selectedModelId, s.parameters, s.categoryEnabled, s.activeRenderPass, s.renderPassEnabled, s.lastInteractionId);
      await save_image_result(folder, image.file, { ...metadata });
      show("saved");
    } catch (error) {
      console.error("Failed to save to gallery", error);
      show("failed");
    } finally {
      setSaving(false);
    }
  };
  const label = saving
    ? t("saveToGallery.saving")
    : outcome === "saved"
      ? t("saveToGallery.saved")
      : outcome === "failed"
        ? t("saveToGallery.saveFailed")
        : t("saveToGallery.saveToGallery");
  return (
    <Button
      variant="outline"
      size="sm"
      data-save-to-gallery={outcome ?? (saving ? "saving" : "idle")}
      disabled={!image || !folder || saving}
      title={!folder ? t("saveToGallery.setFolderFirst") : undefined}
      onClick={() => void save()}
    >
      {saving ? <LoaderCircle className="size-4 animate-spin" /> : outcome === "saved" ? <Check /> : outcome === "failed" ? <TriangleAlert /> : <Save />}
      {label}
    </Button>
  );
}

export function LastResultButton() {
  const { t } = useTranslation();
  const folder = useSettingsStore((s) => s.galleryFolder);
  const [loading, setLoading] = useState(false);
  const [outcome, show] = useBriefOutcome<"none">();
  const load = async () => {
    if (!folder) return;
    setLoading(true);
    try {
      const file = await latest_gallery_image(folder);
      if (file) setBase(file);
      else show("none");
    } catch (error) {
      console.error("Failed to load last generated image", error);
      show("none");
    } finally {
      setLoading(false);
    }
  };
  return (
    <Button
      variant="outline"
      size="sm"
      data-last-result={outcome ?? "idle"}
      disabled={!folder || loading}
      title={!folder ? t("saveToGallery.setFolderFirst") : outcome ? t("imageViewer.loadLastGeneratedFailed") : undefined}
      onClick={() => void load()}
    >
      {outcome ? <TriangleAlert /> : <History />}
      {t("imageViewer.loadLastGenerated")}
    </Button>
  );
}

function ImageViewerToolbar({ onEdited }: { onEdited: () => void }) {
  const { t } = useTranslation();
  const result = useImageWorkspaceStore((s) => s.resultImage);
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const input = useRef<HTMLInputElement>(null);
  const editThis = () => {
    if (!result) return;
    setBase(result.file, () => {
      useImageWorkspaceStore.getState().setMode("result");
      document.getElementById("prompt")?.focus();
      onEdited();
    });
  };
  return (
    <div data-slot="image-viewer-toolbar" className="flex flex-wrap items-center gap-2">
      <SaveToGalleryButton />
      {result ? (
        <Button variant="outline" size="sm" onClick={editThis}>
          <Pencil />
          {UNKEYED.editThisImage}
        </Button>
      ) : (
        <LastResultButton />
      )}
      <Button variant="outline" size="sm" onClick={() => input.current?.click()}>
        <ImagePlus />
        {t("common.changeImage")}
      </Button>
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        data-change-image
        onChange={(event) => {
          const file = event.target.files?.[0];
          if (file) setBase(file);
          event.target.value = "";
        }}
      />
      <Button variant="outline" size="sm" disabled={!hasBase} onClick={() => void useImageWorkspaceStore.getState().setOriginalImage(null)}>
        <Trash2 />
        {t("imageViewer.removeBaseImage")}
      </Button>
    </div>
  );
}

function Progress() {
  const status = useImageGenerationStore((s) => s.status);
  const stage = useImageGenerationStore((s) => s.stage);
  const startedAt = useImageGenerationStore((s) => s.generationStartedAt);
  const progress = useImageGenerationStore((s) => s.resultDownloadProgress);
  return <GenerationProgressOverlay active={status === "generating"} stage={stage} startedAt={startedAt} downloadProgress={progress} />;
}

export function ImageViewer() {
  const { t } = useTranslation();
  const { mode, originalImage, resultImage, setMode } = useImageWorkspaceStore();
  const generating = useImageGenerationStore((s) => s.status === "generating");
  const [status, setStatus] = useState("");
  const toolbar = <ImageViewerToolbar onEdited={() => setStatus(UNKEYED.editedStatus)} />;
  const recent = <RecentResults onUse={(file) => setBase(file)} disabled={generating} />;
  const live = (
    <span role="status" className="sr-only">
      {status}
    </span>
  );

  if (!originalImage && !resultImage) {
    return (
      <div data-slot="image-viewer" className="flex h-full min-h-0 flex-col gap-2">
        {toolbar}
        <div className="relative min-h-0 flex-1">
          <ImageDropZone
            isDefaultPasteTarget
            label={t("imageViewer.selectBaseImage")}
            onFilesSelected={([file]) => setBase(file)}
            className="flex size-full cursor-pointer flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed text-center"
          >
            <ImagePlus aria-hidden className="size-10 text-muted-foreground" />
            <p className="text-base font-medium">{t("imageViewer.selectBaseImageToStart")}</p>
            <p className="text-sm text-muted-foreground">{t("imageViewer.dropPasteClickOrGenerate")}</p>
          </ImageDropZone>
          <Progress />
        </div>
        {recent}
        {live}
      </div>
    );
  }

  return (
    <div data-slot="image-viewer" className="flex h-full min-h-0 flex-col gap-2">
      <ImageDropZone
        isDefaultPasteTarget
        clickable={false}
        label={t("imageViewer.replaceBaseImage")}
        onFilesSelected={([file]) => setBase(file)}
        className="relative flex min-h-0 flex-1 flex-col"
      >
        <ImageCompare
          before={originalImage ? { url: originalImage.previewUrl, label: t("common.beforeOriginal") } : null}
          after={resultImage ? { url: resultImage.previewUrl, label: t("imageViewer.afterResult") } : null}
          mode={TO_COMPARE[mode]}
          onModeChange={(next) => setMode(TO_WORKSPACE[next])}
          headerActions={toolbar}
          bodyOverlay={<CameraGuideLayer />}
        />
        <Progress />
      </ImageDropZone>
      {recent}
      {live}
    </div>
  );
}
