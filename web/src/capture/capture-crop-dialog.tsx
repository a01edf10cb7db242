// Keeping the whole captured window or only a dragged part of it. The view zooms with the
// wheel and pans with the middle button; the left button draws the selection, and a
// magnifier beside the pointer shows the pixels under it for precise edges.

import { type PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";
import {
  MAGNIFIER_SIZE,
  MAGNIFIER_SOURCE,
  type Rect,
  crop_rect,
  magnifier_position,
  magnifier_source,
  selection_between,
  selection_usable,
} from "./crop-math";

export interface CaptureCropDialogProps {
  imageDataUrl: string | null;
  onConfirm: (dataUrl: string) => void;
  onCancel: () => void;
}

type Point = { x: number; y: number };

function Magnifier({ image, pointer }: { image: HTMLImageElement; pointer: Point }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const rect = image.getBoundingClientRect();
  const natural = { width: image.naturalWidth, height: image.naturalHeight };
  const inImage = {
    x: rect.width > 0 ? ((pointer.x - rect.left) / rect.width) * natural.width : 0,
    y: rect.height > 0 ? ((pointer.y - rect.top) / rect.height) * natural.height : 0,
  };
  const source = magnifier_source(inImage, natural);
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context) return;
    context.imageSmoothingEnabled = false;
    context.clearRect(0, 0, MAGNIFIER_SIZE, MAGNIFIER_SIZE);
    context.drawImage(image, source.x, source.y, MAGNIFIER_SOURCE, MAGNIFIER_SOURCE, 0, 0, MAGNIFIER_SIZE, MAGNIFIER_SIZE);
    context.strokeStyle = getComputedStyle(canvas.current!).color;
    context.lineWidth = 1;
    context.beginPath();
    context.moveTo(MAGNIFIER_SIZE / 2, 0);
    context.lineTo(MAGNIFIER_SIZE / 2, MAGNIFIER_SIZE);
    context.moveTo(0, MAGNIFIER_SIZE / 2);
    context.lineTo(MAGNIFIER_SIZE, MAGNIFIER_SIZE / 2);
    context.stroke();
  });
  const place = magnifier_position(pointer, { width: window.innerWidth, height: window.innerHeight });
  return (
    <canvas
      ref={canvas}
      data-slot="crop-magnifier"
      width={MAGNIFIER_SIZE}
      height={MAGNIFIER_SIZE}
      className="pointer-events-none fixed z-[60] rounded border border-brand text-brand shadow-lg"
      style={{ left: place.left, top: place.top, width: MAGNIFIER_SIZE, height: MAGNIFIER_SIZE, imageRendering: "pixelated" }}
    />
  );
}

// The kept part of the image as a PNG data URL, or null when it cannot be drawn.
function cropToDataUrl(image: HTMLImageElement, crop: Rect): string | null {
  const canvas = document.createElement("canvas");
  canvas.width = crop.width;
  canvas.height = crop.height;
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.drawImage(image, crop.left, crop.top, crop.width, crop.height, 0, 0, crop.width, crop.height);
  return canvas.toDataURL("image/png");
}

export function CaptureCropDialog({ imageDataUrl, onConfirm, onCancel }: CaptureCropDialogProps) {
  const { t } = useTranslation();
  const panZoom = usePanZoom({ leftButton: "none" });
  const [selection, setSelection] = useState<Rect | null>(null);
  const dragStart = useRef<Point | null>(null);
  const [pointer, setPointer] = useState<Point | null>(null);

  const reset = () => {
    setSelection(null);
    dragStart.current = null;
    setPointer(null);
    panZoom.resetView();
  };

  const { onPointerDown, onPointerMove, onPointerUp } = panZoom.viewportProps;
  const natural = panZoom.naturalSize;
  const hasSize = natural.width > 0 && natural.height > 0;

  const down = (event: ReactPointerEvent<HTMLDivElement>) => {
    onPointerDown(event);
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const start = panZoom.toNatural(event.pageX, event.pageY);
    dragStart.current = start;
    setSelection({ left: start.x, top: start.y, width: 0, height: 0 });
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    onPointerMove(event);
    if (hasSize) setPointer({ x: event.clientX, y: event.clientY });
    if (dragStart.current) setSelection(selection_between(dragStart.current, panZoom.toNatural(event.pageX, event.pageY)));
  };
  const up = (event: ReactPointerEvent<HTMLDivElement>) => {
    onPointerUp(event);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    dragStart.current = null;
  };
  const leave = (event: ReactPointerEvent<HTMLDivElement>) => {
    up(event);
    setPointer(null);
  };

  const useSelection = () => {
    const image = panZoom.imgRef.current;
    if (!selection || !image) return;
    const crop = crop_rect(selection, natural);
    if (!crop) return;
    const dataUrl = cropToDataUrl(image, crop);
    if (!dataUrl) return;
    reset();
    onConfirm(dataUrl);
  };

  const image = panZoom.imgRef.current;
  const border = 2 / panZoom.zoom;

  return (
    <Dialog
      open={imageDataUrl !== null}
      onOpenChange={(open) => {
        if (open) return;
        reset();
        onCancel();
      }}
    >
      <DialogContent
        data-slot="capture-crop-dialog"
        className="flex max-h-[90vh] w-[95vw] max-w-[95vw] flex-col sm:max-w-[95vw]"
        // The first control is a zoom button: focused, it would show its tooltip, and the first
        // Escape would close only that. The dialog takes the focus itself.
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          (event.currentTarget as HTMLElement).focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>{t("captureCropDialog.title")}</DialogTitle>
          <DialogDescription>{t("captureCropDialog.description")}</DialogDescription>
        </DialogHeader>
        <div
          {...panZoom.viewportProps}
          data-slot="crop-viewport"
          dir="ltr"
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={up}
          onPointerCancel={up}
          onPointerLeave={leave}
          className="relative h-[70vh] w-full touch-none overflow-hidden rounded-md bg-muted select-none"
          style={{ cursor: panZoom.isPanning ? "grabbing" : "crosshair" }}
        >
          {imageDataUrl && (
            <div style={panZoom.contentStyle}>
              <img
                ref={panZoom.imgRef}
                src={imageDataUrl}
                alt={t("captureCropDialog.capturedWindowAlt")}
                draggable={false}
                className="block size-full max-w-none"
                onLoad={panZoom.handleImageLoad}
              />
              {selection && (
                <div
                  data-slot="crop-selection"
                  className="pointer-events-none absolute border-brand bg-brand/10"
                  style={{ left: selection.left, top: selection.top, width: selection.width, height: selection.height, borderWidth: border, borderStyle: "solid" }}
                />
              )}
            </div>
          )}
        </div>
        {pointer && image && hasSize && !panZoom.isPanning && <Magnifier image={image} pointer={pointer} />}
        <DialogFooter className="flex-row items-center justify-between sm:justify-between">
          <ZoomControls {...zoomControlsFor(panZoom)} />
          <div className="flex gap-2">
            <Button
              variant="outline"
              onClick={() => {
                const url = imageDataUrl;
                reset();
                if (url) onConfirm(url);
              }}
            >
              {t("captureCropDialog.useFullWindow")}
            </Button>
            <Button disabled={!selection_usable(selection)} onClick={useSelection}>
              {t("captureCropDialog.useSelection")}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
