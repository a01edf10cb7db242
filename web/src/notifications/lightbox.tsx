// A full-size viewer over any list of images, with pan, zoom and paging that wraps around.

import { ChevronLeftIcon, ChevronRightIcon } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { IconHint } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";
import { useLightboxStore } from "./lightbox-store";

export function Lightbox() {
  const { t } = useTranslation();
  const images = useLightboxStore((s) => s.images);
  const index = useLightboxStore((s) => s.index);
  const open = useLightboxStore((s) => s.open);
  const panZoom = usePanZoom({ shortcuts: open });
  const { resetView } = panZoom;

  const current = images[index];
  const count = images.length;
  const several = count > 1;

  // Every change of image starts fitted: the view forgets the old image before the index moves.
  const goTo = (i: number) => {
    resetView();
    useLightboxStore.getState().setIndex(i);
  };
  const previous = (index - 1 + count) % count;
  const next = (index + 1) % count;

  useEffect(() => {
    if (!open || !several) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      resetView();
      useLightboxStore.getState().setIndex(event.key === "ArrowLeft" ? previous : next);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open, several, previous, next, resetView]);

  if (!current) return null;

  const onOpenChange = (nextOpen: boolean) => {
    if (nextOpen) return;
    resetView();
    useLightboxStore.getState().close();
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        variant="lightbox"
        className="flex max-h-[92vh] w-full max-w-[95vw] flex-col sm:max-w-[95vw]"
        // Radix looks for a description; with one image there is none on purpose.
        {...(several ? {} : { "aria-describedby": undefined })}
        // The dialog itself takes the focus, so that no hint pops up on the first button and
        // the first Escape closes the viewer.
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          (event.currentTarget as HTMLElement).focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>{current.label}</DialogTitle>
          {several && <DialogDescription>{`${index + 1}/${count}`}</DialogDescription>}
        </DialogHeader>
        <div className="relative">
          <div
            {...panZoom.viewportProps}
            data-slot="lightbox-viewport"
            className="relative h-[70vh] w-full touch-none overflow-hidden rounded-lg border bg-black/20 select-none [contain:layout_paint]"
            style={{ cursor: panZoom.cursor }}
          >
            <div style={panZoom.contentStyle}>
              <img
                ref={panZoom.imgRef}
                src={current.url}
                alt={current.label}
                draggable={false}
                decoding="async"
                onLoad={panZoom.handleImageLoad}
                className="block max-w-none"
              />
            </div>
          </div>
          {several && (
            <>
              <IconHint label={t("common.previous")}>
                <Button
                  variant="secondary"
                  size="icon"
                  aria-label={t("common.previous")}
                  className="absolute start-2 top-1/2 -translate-y-1/2"
                  onClick={() => goTo(previous)}
                >
                  <ChevronLeftIcon className="rtl:-scale-x-100" />
                </Button>
              </IconHint>
              <IconHint label={t("common.next")}>
                <Button
                  variant="secondary"
                  size="icon"
                  aria-label={t("common.next")}
                  className="absolute end-2 top-1/2 -translate-y-1/2"
                  onClick={() => goTo(next)}
                >
                  <ChevronRightIcon className="rtl:-scale-x-100" />
                </Button>
              </IconHint>
            </>
          )}
        </div>
        <div className="flex items-center justify-between gap-2">
          <ZoomControls {...zoomControlsFor(panZoom)} />
          {several && (
            <div data-slot="lightbox-thumbnails" className="flex max-w-[60%] gap-1.5 overflow-x-auto">
              {images.map((image, i) => (
                <button
                  // The same address may appear twice in a list.
                  key={`${i}:${image.url}`}
                  type="button"
                  aria-label={image.label}
                  aria-current={i === index ? "true" : undefined}
                  className={cn(
                    "size-10 shrink-0 overflow-hidden rounded-md border-2",
                    i === index ? "border-brand" : "border-transparent opacity-60 hover:opacity-100",
                  )}
                  onClick={() => goTo(i)}
                >
                  <img src={image.url} alt="" loading="lazy" decoding="async" className="size-full object-cover" />
                </button>
              ))}
            </div>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
