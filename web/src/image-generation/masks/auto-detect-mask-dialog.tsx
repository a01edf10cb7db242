// Masks from the objects the fast local detector finds in the base image: the user selects
// some, then adds them as one combined mask or one mask each, or hands the selection to the
// painter to refine it.

import { LoaderCircle } from "lucide-react";
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Switch } from "@/components/ui/switch";
import {
  type Detection,
  DetectionViewport,
  ModelGate,
  base64_to_png_file,
  encode_mask_png,
  mergeMaskFiles,
  model_files,
  model_size_label,
  useObjectDetection,
} from "@/local-ai";
import { ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";
import type { NewMask } from "./freehand-mask-dialog";

export interface AutoDetectMaskDialogProps {
  open: boolean;
  sourceFile: File | null;
  remainingCapacity: number;
  onClose: () => void;
  onAddMasks: (masks: NewMask[]) => void;
  onRefineMask: (mask: NewMask) => void;
}

export interface AutoDetectActions {
  // How many masks an add would make.
  count: number;
  canAdd: boolean;
  canRefine: boolean;
}

export function auto_detect_actions(selected: number, combine: boolean, instruction: string, remainingCapacity: number, adding: boolean): AutoDetectActions {
  const count = combine ? 1 : selected;
  return {
    count,
    canAdd: selected > 0 && instruction.trim() !== "" && count <= remainingCapacity && !adding,
    canRefine: selected > 0 && remainingCapacity >= 1 && !adding,
  };
}

const selectedMasks = (detections: readonly Detection[], selected: ReadonlySet<number>) =>
  detections.filter((_, index) => selected.has(index)).map((detection) => detection.maskPngBase64);

async function merged_mask(masks: readonly string[], prefix: string, name: string): Promise<File> {
  const files = masks.map((mask, i) => base64_to_png_file(mask, `${prefix}${i}.png`));
  return encode_mask_png(await mergeMaskFiles(files), name);
}

function AutoDetectBody({ sourceFile, remainingCapacity, onClose, onAddMasks, onRefineMask }: Omit<AutoDetectMaskDialogProps, "open">) {
  const { t } = useTranslation();
  const detection = useObjectDetection(sourceFile, true, "fast");
  const { detections, selectedIndexes, setSelectedIndexes } = detection;
  const panZoom = usePanZoom();
  const [combine, setCombine] = useState(true);
  const [instruction, setInstruction] = useState("");
  const [adding, setAdding] = useState(false);
  const combineId = useId();
  const actions = auto_detect_actions(selectedIndexes.size, combine, instruction, remainingCapacity, adding);
  const trimmed = instruction.trim();

  const clear = () => {
    setSelectedIndexes(new Set());
    setInstruction("");
  };
  const add = async () => {
    if (!actions.canAdd) return;
    setAdding(true);
    try {
      const masks = selectedMasks(detections, selectedIndexes);
      const ms = Date.now();
      const files = combine
        ? [await merged_mask(masks, "d", `auto-detect-mask-${ms}.png`)]
        : masks.map((mask, n) => base64_to_png_file(mask, `auto-detect-mask-${ms}-${n}.png`));
      onAddMasks(files.map((file) => ({ file, instructionText: trimmed })));
      clear();
    } catch (error) {
      console.error("Failed to add the detected masks", error);
    } finally {
      setAdding(false);
    }
  };
  const refine = async () => {
    if (!actions.canRefine) return;
    try {
      const file = await merged_mask(selectedMasks(detections, selectedIndexes), "refine", `detected-mask-${Date.now()}.png`);
      onRefineMask({ file, instructionText: trimmed });
      clear();
      panZoom.resetView();
    } catch (error) {
      console.error("Failed to prepare the selection for refining", error);
    }
  };
  const done = () => {
    panZoom.resetView();
    setInstruction("");
    onClose();
  };
  const addLabel = adding
    ? t("autoDetectMaskDialog.adding")
    : combine
      ? t("common.addMask")
      : t("autoDetectMaskDialog.addNMasks", { count: selectedIndexes.size });

  return (
    <div className="flex flex-col gap-3">
      <div className="h-[60vh] min-h-0 overflow-hidden rounded-md bg-black/80">
        {detection.previewUrl && (
          <DetectionViewport
            previewUrl={detection.previewUrl}
            imageAlt={t("autoDetectMaskDialog.baseImageAlt")}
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
        )}
      </div>
      <div className="flex items-center justify-between gap-3">
        <Label htmlFor={combineId} className="text-sm">
          {t("autoDetectMaskDialog.combineIntoOneMask")}
        </Label>
        <Switch id={combineId} checked={combine} onCheckedChange={setCombine} />
      </div>
      <Input
        data-slot="detect-instruction"
        value={instruction}
        placeholder={t("autoDetectMaskDialog.instructionPlaceholder")}
        onChange={(event) => setInstruction(event.target.value)}
      />
      <div className="flex flex-wrap items-center justify-between gap-2">
        <ZoomControls {...zoomControlsFor(panZoom)} onZoomTo={panZoom.zoomTo} />
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" onClick={done}>
            {t("common.done")}
          </Button>
          <Button variant="outline" disabled={!actions.canRefine} data-slot="refine-selection" onClick={() => void refine()}>
            {t("autoDetectMaskDialog.refineSelection")}
          </Button>
          <Button disabled={!actions.canAdd} data-slot="add-detected-masks" onClick={() => void add()}>
            {adding && <LoaderCircle aria-hidden className="size-4 animate-spin" />}
            {addLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}

export function AutoDetectMaskDialog({ open, ...body }: AutoDetectMaskDialogProps) {
  const { t } = useTranslation();
  const file = model_files.objectDetectFast;
  return (
    <Dialog open={open} onOpenChange={(next) => !next && body.onClose()}>
      <DialogContent data-slot="auto-detect-mask-dialog" className="max-h-[90vh] w-[95vw] max-w-[95vw] overflow-y-auto sm:max-w-[min(95vw,72rem)]">
        <DialogHeader>
          <DialogTitle>{t("autoDetectMaskDialog.title")}</DialogTitle>
          <DialogDescription>{t("autoDetectMaskDialog.description")}</DialogDescription>
        </DialogHeader>
        <ModelGate filename={file} label={t("objectMaskGeneratorView.modelGateLabel", { tier: t("common.fast") })} sizeLabel={model_size_label(file) ?? ""}>
          <AutoDetectBody {...body} />
        </ModelGate>
      </DialogContent>
    </Dialog>
  );
}
