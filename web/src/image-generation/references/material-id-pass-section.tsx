// The Material ID / Object ID pass of the "Elements" category: its image, and the dialog that
// turns a clicked colour region of it into a mask with its own instruction.

import { ImagePlus, LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { type MaskPixels, SELECTION_TINT, decode_mask_file, encode_mask_png, tint_mask } from "@/local-ai";
import { ImageDropZone } from "@/paste";
import { ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";
import { type StoredImage, useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import { client_to_canvas_point, colour_region_mask, release_pick_planes } from "../masks/mask-pixels";
import type { ImageModelInfo } from "../models";
import { MATERIAL_ID_PASS } from "../reference-categories";
import { remaining_mask_capacity } from "../reference-counts";
import { Thumbnail } from "./thumbnail";

export function useRemainingMaskCapacity(model: ImageModelInfo): number {
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  return useImageGenerationStore((s) => remaining_mask_capacity(s, hasBase, model));
}

function paint(canvas: HTMLCanvasElement | null, pixels: MaskPixels | null): void {
  const context = canvas?.getContext("2d");
  if (!canvas || !context) return;
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (pixels) context.putImageData(new ImageData(new Uint8ClampedArray(pixels.data), pixels.width, pixels.height), 0, 0);
}

export interface MaterialIdMaskDialogProps {
  open: boolean;
  pass: StoredImage;
  remainingCapacity: number;
  onClose: () => void;
}

export function MaterialIdMaskDialog({ open, pass, remainingCapacity, onClose }: MaterialIdMaskDialogProps) {
  const { t } = useTranslation();
  const panZoom = usePanZoom({ leftButton: "none", shortcuts: open });
  const { resetView } = panZoom;
  const [pixels, setPixels] = useState<MaskPixels | null>(null);
  const [selection, setSelection] = useState<MaskPixels | null>(null);
  const [instruction, setInstruction] = useState("");
  const [adding, setAdding] = useState(false);
  const overlay = useRef<HTMLCanvasElement>(null);

  // The pass image's pixels, decoded once per image while the dialog is open.
  useEffect(() => {
    if (!open) return;
    let live = true;
    decode_mask_file(pass.file).then(
      (decoded) => live && setPixels(decoded),
      (error: unknown) => console.error("Failed to decode the Material ID pass", error),
    );
    return () => {
      live = false;
      setPixels(null);
      release_pick_planes();
    };
  }, [open, pass.file]);

  useEffect(() => paint(overlay.current, selection ? tint_mask(selection, SELECTION_TINT, 0.55) : null), [selection, pixels]);

  const clear = () => {
    setSelection(null);
    setInstruction("");
  };
  const close = () => {
    resetView();
    clear();
    onClose();
  };
  const pick = (event: React.MouseEvent<HTMLCanvasElement>) => {
    if (event.button !== 0 || !pixels) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const point = client_to_canvas_point(event.clientX, event.clientY, rect, pixels.width, pixels.height);
    setSelection(colour_region_mask(pixels, point.x, point.y));
  };
  const canAdd = selection !== null && instruction.trim() !== "" && remainingCapacity > 0 && !adding;
  const add = async () => {
    if (!selection || !canAdd) return;
    setAdding(true);
    try {
      const file = await encode_mask_png(selection, `material-id-mask-${Date.now()}.webp`);
      await useImageGenerationStore.getState().addMaterialIdMask(file, instruction.trim());
      clear();
    } catch (error) {
      console.error("Failed to add the Material ID mask", error);
    } finally {
      setAdding(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent data-slot="material-id-mask-dialog" className="flex max-h-[90vh] flex-col sm:max-w-[min(95vw,64rem)]">
        <DialogHeader>
          <DialogTitle>{t("materialIdMaskDialog.title")}</DialogTitle>
          <DialogDescription>{t("materialIdMaskDialog.description")}</DialogDescription>
        </DialogHeader>
        <div
          {...panZoom.viewportProps}
          dir="ltr"
          className="relative h-[60vh] min-h-0 touch-none overflow-hidden rounded-md bg-black/80 select-none"
          style={{ cursor: panZoom.cursor }}
        >
          <div style={panZoom.contentStyle}>
            <img
              ref={panZoom.imgRef}
              src={pass.previewUrl}
              alt={t("materialIdMasking.altText")}
              draggable={false}
              className="block size-full max-w-none"
              onLoad={panZoom.handleImageLoad}
            />
            {pixels && (
              <canvas
                ref={overlay}
                data-slot="material-id-overlay"
                width={pixels.width}
                height={pixels.height}
                className="absolute inset-0 size-full cursor-crosshair"
                onClick={pick}
              />
            )}
          </div>
        </div>
        <Input
          data-slot="mask-instruction"
          value={instruction}
          placeholder={t("materialIdMaskDialog.instructionPlaceholder")}
          onChange={(event) => setInstruction(event.target.value)}
        />
        <DialogFooter className="items-center sm:justify-between">
          <ZoomControls {...zoomControlsFor(panZoom)} onZoomTo={panZoom.zoomTo} />
          <div className="flex gap-2">
            <Button variant="outline" onClick={close}>
              {t("common.done")}
            </Button>
            <Button disabled={!canAdd} data-slot="add-material-id-mask" onClick={() => void add()}>
              {adding && <LoaderCircle aria-hidden className="size-4 animate-spin" />}
              {adding ? t("autoDetectMaskDialog.adding") : t("common.addMask")}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function MaterialIdPassSection({ model }: { model: ImageModelInfo }) {
  const { t } = useTranslation();
  const pass = useImageGenerationStore((s) => s.renderPassImages[MATERIAL_ID_PASS]);
  const capacity = useRemainingMaskCapacity(model);
  const [picking, setPicking] = useState(false);
  const store = useImageGenerationStore.getState();
  const label = t("renderPasses.material-id.label");
  if (!pass) {
    return (
      <ImageDropZone
        label={t("materialIdMasking.addPassImage")}
        onFilesSelected={([file]) => void store.setRenderPassImage(MATERIAL_ID_PASS, file)}
        className="flex cursor-pointer flex-col items-center gap-1 rounded-md border border-dashed p-3 text-center text-xs"
      >
        <ImagePlus aria-hidden className="size-4 text-muted-foreground" />
        <span className="font-medium">{t("materialIdMasking.addPassImage")}</span>
        <span className="text-muted-foreground">{t("materialIdMasking.dropPasteClickPassImage")}</span>
      </ImageDropZone>
    );
  }
  return (
    <div data-slot="material-id-pass" className="flex flex-col gap-2">
      <Thumbnail
        url={pass.previewUrl}
        siblings={[{ url: pass.previewUrl, label }]}
        index={0}
        onRemove={() => void store.setRenderPassImage(MATERIAL_ID_PASS, null)}
        className="aspect-video w-full"
      />
      <Button variant="outline" size="sm" disabled={capacity === 0} onClick={() => setPicking(true)}>
        {t("materialIdMasking.pickRegionToMask")}
      </Button>
      <MaterialIdMaskDialog open={picking} pass={pass} remainingCapacity={capacity} onClose={() => setPicking(false)} />
    </div>
  );
}
