// A tool's result beside its source: one image at a time (After or Before), or both in one
// split view whose reveal line divides the after image (left) from the before image (right).
// Images are laid out left to right in every language, as they are pixels, not text.

import { type CSSProperties, type ReactNode, type PointerEvent as ReactPointerEvent, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { cn } from "@/lib/utils";
import { type PanZoom, ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";

export type CompareMode = "after" | "before" | "compare";

export interface CompareImage {
  url: string;
  label: string;
}

const MODE_ORDER: readonly CompareMode[] = ["after", "before", "compare"];

export function available_compare_modes(before: unknown, after: unknown): CompareMode[] {
  if (before && after) return [...MODE_ORDER];
  if (after) return ["after"];
  if (before) return ["before"];
  return [];
}

export interface ImageCompareModeToggleProps {
  availableModes: readonly CompareMode[];
  mode: CompareMode;
  onModeChange: (mode: CompareMode) => void;
}

export function ImageCompareModeToggle({ availableModes, mode, onModeChange }: ImageCompareModeToggleProps) {
  const { t } = useTranslation();
  if (availableModes.length <= 1) return null;
  return (
    <ToggleGroup
      data-slot="image-compare-mode-toggle"
      type="single"
      variant="outline"
      size="sm"
      spacing={0}
      value={mode}
      onValueChange={(value) => {
        if (value && value !== mode && availableModes.includes(value as CompareMode)) onModeChange(value as CompareMode);
      }}
    >
      {MODE_ORDER.filter((m) => availableModes.includes(m)).map((m) => (
        <ToggleGroupItem key={m} value={m} className="px-3">
          {t(`imageCompare.${m}`)}
        </ToggleGroupItem>
      ))}
    </ToggleGroup>
  );
}

// The zoom controls of a viewer, at its bottom centre: shown while the pointer is over the
// viewer or a control has the focus, and always while the view is not at the fitted zoom.
function FloatingZoomControls({ panZoom }: { panZoom: PanZoom }) {
  return (
    <div
      data-slot="floating-zoom-controls"
      data-pinned={panZoom.isAtFit ? undefined : "true"}
      className={cn(
        "absolute bottom-3 left-1/2 z-10 -translate-x-1/2 rounded-lg bg-background/85 p-1 shadow-md backdrop-blur-sm transition-opacity",
        "opacity-0 group-hover/viewer:opacity-100 focus-within:opacity-100",
        !panZoom.isAtFit && "opacity-100",
      )}
    >
      <ZoomControls {...zoomControlsFor(panZoom)} onZoomTo={panZoom.zoomTo} />
    </div>
  );
}

export interface SingleImageViewProps {
  src: string;
  label: string;
  onNaturalSize?: (size: { width: number; height: number }) => void;
}

export function SingleImageView({ src, label, onNaturalSize }: SingleImageViewProps) {
  const panZoom = usePanZoom();
  const { resetView } = panZoom;
  // A new image starts from nothing and is fitted once it has loaded.
  useLayoutEffect(() => resetView(), [src, resetView]);
  return (
    <div dir="ltr" data-slot="single-image-view" className="group/viewer relative size-full min-h-0 overflow-hidden">
      <div
        {...panZoom.viewportProps}
        className="relative size-full touch-none overflow-hidden select-none [contain:layout_paint]"
        style={{ cursor: panZoom.cursor }}
      >
        <div style={panZoom.contentStyle}>
          <img
            ref={panZoom.imgRef}
            src={src}
            alt={label}
            draggable={false}
            decoding="async"
            className="block size-full max-w-none"
            onLoad={(event) => {
              panZoom.handleImageLoad(event);
              const image = event.currentTarget;
              onNaturalSize?.({ width: image.naturalWidth, height: image.naturalHeight });
            }}
          />
        </div>
      </div>
      <FloatingZoomControls panZoom={panZoom} />
    </div>
  );
}

// The reveal line's position in percent of the viewport's width, for a pointer at clientX.
export function split_position(clientX: number, left: number, width: number): number {
  if (width <= 0) return 50;
  return Math.min(100, Math.max(0, ((clientX - left) / width) * 100));
}

export interface SplitCompareViewProps {
  before: CompareImage;
  after: CompareImage;
}

export function SplitCompareView({ before, after }: SplitCompareViewProps) {
  const panZoom = usePanZoom();
  const { resetView, handleImageLoad, imgRef } = panZoom;
  const [position, setPosition] = useState(50);
  const [dragging, setDragging] = useState(false);
  const viewportRef = useRef<HTMLDivElement | null>(null);

  // Either image changing starts over: fitted afresh, the line in the middle. The before image
  // gives the size of both layers; when only the after image changed it has loaded already
  // and is measured again at once.
  useLayoutEffect(() => {
    resetView();
    setPosition(50);
    const image = imgRef.current;
    if (image?.complete && image.naturalWidth > 0) handleImageLoad({ currentTarget: image });
  }, [before.url, after.url, resetView, handleImageLoad, imgRef]);

  const moveTo = (clientX: number) => {
    const viewport = viewportRef.current;
    if (!viewport) return;
    const rect = viewport.getBoundingClientRect();
    setPosition(split_position(clientX, rect.left, rect.width));
  };

  const onStripPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    // The press moves the line; it must not also start a pan of the viewport.
    event.stopPropagation();
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    setDragging(true);
    moveTo(event.clientX);
  };
  const onStripPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    event.stopPropagation();
    moveTo(event.clientX);
  };
  const onStripPointerEnd = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    event.stopPropagation();
    setDragging(false);
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  const { ref: panZoomViewportRef, ...viewportHandlers } = panZoom.viewportProps;
  const setViewport = (element: HTMLDivElement | null) => {
    viewportRef.current = element;
    panZoomViewportRef(element);
  };

  // WebKit does not paint a layer of its own (will-change) inside a clip-path, so the two
  // transformed layers are drawn with their clipped parents.
  const contentStyle = { ...panZoom.contentStyle, willChange: "auto" };
  const layer = (clipPath: string, image: ReactNode, badge: ReactNode, slot: string) => (
    <div data-slot={slot} className="absolute inset-0" style={{ clipPath }}>
      <div style={contentStyle}>{image}</div>
      {badge}
    </div>
  );
  const badgeClass = "pointer-events-none absolute top-2 rounded-md px-2 py-0.5 text-xs font-medium shadow-sm";

  return (
    <div dir="ltr" data-slot="split-compare-view" className="group/viewer relative size-full min-h-0 overflow-hidden">
      <div
        ref={setViewport}
        {...viewportHandlers}
        data-slot="split-compare-viewport"
        className="relative size-full touch-none overflow-hidden select-none [contain:layout_paint]"
        style={{ cursor: panZoom.cursor }}
      >
        {layer(
          `inset(0 0 0 ${position}%)`,
          <img
            ref={panZoom.imgRef}
            src={before.url}
            alt={before.label}
            draggable={false}
            decoding="async"
            className="block size-full max-w-none"
            onLoad={handleImageLoad}
          />,
          <span className={cn(badgeClass, "right-2 bg-background/85 text-foreground")}>{before.label}</span>,
          "split-compare-before",
        )}
        {layer(
          `inset(0 ${100 - position}% 0 0)`,
          <img
            src={after.url}
            alt={after.label}
            draggable={false}
            decoding="async"
            className="block size-full max-w-none object-contain"
          />,
          <span className={cn(badgeClass, "left-2 bg-brand text-white")}>{after.label}</span>,
          "split-compare-after",
        )}
        <div
          data-slot="split-compare-line"
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 w-px -translate-x-1/2 bg-brand"
          style={{ left: `${position}%` }}
        />
        <div
          data-slot="split-compare-handle"
          data-dragging={dragging ? "true" : undefined}
          className="group/handle absolute inset-y-0 flex w-6 -translate-x-1/2 cursor-ew-resize items-center justify-center touch-none"
          style={{ left: `${position}%` }}
          onPointerDown={onStripPointerDown}
          onPointerMove={onStripPointerMove}
          onPointerUp={onStripPointerEnd}
          onPointerCancel={onStripPointerEnd}
        >
          <div
            className={cn(
              "size-8 shrink-0 rounded-full border-2 border-white bg-brand shadow-md transition-transform",
              "group-hover/handle:scale-110",
              dragging && "scale-95 group-hover/handle:scale-95",
            )}
          />
        </div>
      </div>
      <FloatingZoomControls panZoom={panZoom} />
    </div>
  );
}

export interface ImageCompareProps {
  before: CompareImage | null;
  after: CompareImage | null;
  mode: CompareMode;
  onModeChange: (mode: CompareMode) => void;
  headerActions?: ReactNode;
  // Drawn over the shown image, inside its frame.
  bodyOverlay?: ReactNode;
  className?: string;
  bodyClassName?: string;
  bodyStyle?: CSSProperties;
}

export function ImageCompare({
  before,
  after,
  mode,
  onModeChange,
  headerActions,
  bodyOverlay,
  className,
  bodyClassName,
  bodyStyle,
}: ImageCompareProps) {
  const modes = available_compare_modes(before, after);
  if (modes.length === 0 && !headerActions) return null;
  const shown = modes.includes(mode) ? mode : modes[0];
  const header = modes.length > 1 || headerActions !== undefined;

  let body: ReactNode = null;
  if (shown === "compare" && before && after) body = <SplitCompareView before={before} after={after} />;
  else if (shown === "before" && before) body = <SingleImageView src={before.url} label={before.label} />;
  else if (shown === "after" && after) body = <SingleImageView src={after.url} label={after.label} />;

  return (
    <div data-slot="image-compare" data-mode={shown} className={cn("flex size-full min-h-0 flex-col gap-2", className)}>
      {header && (
        <div data-slot="image-compare-header" className="flex items-center justify-between gap-2">
          <ImageCompareModeToggle availableModes={modes} mode={shown ?? mode} onModeChange={onModeChange} />
          {headerActions && <div className="ms-auto flex items-center gap-2">{headerActions}</div>}
        </div>
      )}
      <div data-slot="image-compare-body" className={cn("relative min-h-0 flex-1", bodyClassName)} style={bodyStyle}>
        {body}
        {bodyOverlay}
      </div>
    </div>
  );
}
