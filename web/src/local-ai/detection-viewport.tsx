// The image with its detected objects as clickable boxes, inside a pan/zoom viewport. The
// boxes sit in the image's own pixels in the transformed layer, so they follow it at every
// zoom; their borders and badges are scaled back so they keep their screen size.

import type { CSSProperties, PointerEvent as ReactPointerEvent, MouseEvent as ReactMouseEvent, RefObject } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import type { Detection } from "./object-detection";
import { Spinner } from "./spinner";

export interface DetectionViewportProps {
  previewUrl: string;
  imageAlt: string;
  detections: readonly Detection[];
  isDetecting: boolean;
  detectError: string | null;
  selectedIndexes: ReadonlySet<number>;
  onToggle: (index: number) => void;
  imgRef: RefObject<HTMLImageElement | null>;
  zoom: number;
  naturalSize: { width: number; height: number };
  cursor: string;
  viewportProps: {
    ref: (element: HTMLElement | null) => void;
    onPointerDown: (event: ReactPointerEvent) => void;
    onPointerMove: (event: ReactPointerEvent) => void;
    onPointerUp: (event: ReactPointerEvent) => void;
    onPointerCancel: (event: ReactPointerEvent) => void;
    onDoubleClick: (event: ReactMouseEvent) => void;
  };
  contentStyle: CSSProperties;
  onImageLoad: (event: { currentTarget: EventTarget | null }) => void;
  className?: string;
}

export function DetectionViewport({
  previewUrl,
  imageAlt,
  detections,
  isDetecting,
  detectError,
  selectedIndexes,
  onToggle,
  imgRef,
  zoom,
  cursor,
  viewportProps,
  contentStyle,
  onImageLoad,
  className,
}: DetectionViewportProps) {
  const { t } = useTranslation();
  const scale = zoom > 0 ? zoom : 1;
  const showBoxes = !isDetecting && !detectError;
  return (
    <div dir="ltr" data-slot="detection-viewport" className={cn("relative size-full min-h-0 overflow-hidden", className)}>
      <div
        {...viewportProps}
        className="relative size-full touch-none overflow-hidden select-none [contain:layout_paint]"
        style={{ cursor }}
      >
        <div style={contentStyle}>
          <img
            ref={imgRef}
            src={previewUrl}
            alt={imageAlt}
            draggable={false}
            decoding="async"
            className="block size-full max-w-none"
            onLoad={onImageLoad}
          />
          {showBoxes &&
            detections.map((detection, index) => {
              const [x1, y1, x2, y2] = detection.bbox;
              const selected = selectedIndexes.has(index);
              return (
                <button
                  key={index}
                  type="button"
                  data-slot="detection-box"
                  aria-pressed={selected}
                  onClick={() => onToggle(index)}
                  className={cn(
                    "absolute cursor-pointer p-0 outline-none",
                    selected ? "border-brand bg-brand/25" : "border-brand-border-soft bg-transparent hover:bg-brand/10",
                  )}
                  style={{ left: x1, top: y1, width: x2 - x1, height: y2 - y1, borderWidth: 2 / scale, borderStyle: "solid" }}
                >
                  <span
                    data-slot="detection-badge"
                    className="pointer-events-none absolute top-0 left-0 rounded-br-md bg-brand px-1.5 py-0.5 text-xs whitespace-nowrap text-white"
                    style={{ transform: `scale(${1 / scale})`, transformOrigin: "top left" }}
                  >
                    {detection.label} {Math.round(detection.confidence * 100)}%
                  </span>
                </button>
              );
            })}
        </div>
      </div>
      {isDetecting && (
        <div data-slot="detection-veil" className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-black/60 text-sm text-white">
          <Spinner />
          {t("detectionViewport.detectingObjects")}
        </div>
      )}
      {!isDetecting && detectError && (
        <div data-slot="detection-error" role="alert" className="absolute inset-0 flex items-center justify-center bg-black/60 p-6 text-center text-sm text-destructive">
          {detectError}
        </div>
      )}
      {showBoxes && detections.length === 0 && (
        <div data-slot="detection-empty" className="pointer-events-none absolute inset-0 flex items-center justify-center bg-black/25 text-sm text-white">
          {t("detectionViewport.noObjectsDetected")}
        </div>
      )}
    </div>
  );
}
