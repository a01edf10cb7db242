// The root of the capture overlay's window: a dimmed layer over the whole desktop on which
// the user drags the region to capture. Escape closes the overlay without a capture.

import { type KeyboardEvent, type MouseEvent, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDocumentLanguage } from "@/i18n";
import { emitTo } from "@/platform/events";
import { CAPTURE_OVERLAY_WINDOW, MAIN_WINDOW, closeWindow, outerPosition } from "@/platform/window";
import { useThemeClass } from "@/shell/theme";
import { OVERLAY_BACKGROUND_EVENT, OVERLAY_READY_EVENT, imageFrom } from "./capture-events";
import { captureSelection } from "./capture-selection";
import {
  MAGNIFIER_SIZE,
  type Point,
  type Selection,
  isLargeEnough,
  magnifierPlacement,
  readPixelRatio,
  selectionBetween,
} from "./geometry";
import { MagnifierFeed, type MagnifierView } from "./magnifier";
import { useAppEvent } from "./use-app-event";

const TINT = "rgba(0, 0, 0, 0.3)";

// The desktop as it was before the overlay opened, sent by the main window on request.
function useDesktopBackground(): string | null {
  const [background, setBackground] = useState<string | null>(null);
  useAppEvent<unknown>(
    OVERLAY_BACKGROUND_EVENT,
    (event) => {
      const dataUrl = imageFrom(event, MAIN_WINDOW);
      if (dataUrl !== null) setBackground(dataUrl);
    },
    {
      target: CAPTURE_OVERLAY_WINDOW,
      onListening: () => void emitTo(MAIN_WINDOW, OVERLAY_READY_EVENT).catch(() => undefined),
    },
  );
  return background;
}

function Magnifier({ view }: { view: MagnifierView }) {
  const place = magnifierPlacement({ x: view.cssX, y: view.cssY }, { width: window.innerWidth, height: window.innerHeight });
  const centre = MAGNIFIER_SIZE / 2;
  return (
    <div
      data-slot="capture-magnifier"
      className="pointer-events-none absolute overflow-hidden rounded-lg border border-white/30 bg-black/70 backdrop-blur-md"
      style={{ left: place.x, top: place.y, width: MAGNIFIER_SIZE }}
    >
      <div className="relative" style={{ width: MAGNIFIER_SIZE, height: MAGNIFIER_SIZE }}>
        <img
          src={view.dataUrl}
          alt=""
          draggable={false}
          width={MAGNIFIER_SIZE}
          height={MAGNIFIER_SIZE}
          className="block"
          style={{ imageRendering: "pixelated" }}
        />
        <div className="absolute inset-x-0 h-px bg-brand" style={{ top: centre }} />
        <div className="absolute inset-y-0 w-px bg-brand" style={{ left: centre }} />
        <div
          className="absolute size-2.5 rounded-full border border-brand"
          style={{ left: centre, top: centre, transform: "translate(-50%, -50%)" }}
        />
      </div>
      <div dir="ltr" className="px-2 py-1 text-center text-xs text-white tabular-nums">
        X: {view.globalX} · Y: {view.globalY}
      </div>
    </div>
  );
}

export function CaptureOverlay() {
  useDocumentLanguage();
  useThemeClass();
  const { t } = useTranslation();
  const rootRef = useRef<HTMLDivElement>(null);
  const dragStart = useRef<Point | null>(null);
  const selectionRef = useRef<Selection | null>(null);
  const [selection, setSelectionState] = useState<Selection | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [magnifier, setMagnifier] = useState<MagnifierView | null>(null);
  const [feed] = useState(() => new MagnifierFeed({ ratio: readPixelRatio(), show: setMagnifier }));
  const background = useDesktopBackground();

  const setSelection = (next: Selection | null) => {
    selectionRef.current = next;
    setSelectionState(next);
  };

  useEffect(() => {
    rootRef.current?.focus();
    let mounted = true;
    outerPosition(CAPTURE_OVERLAY_WINDOW).then(
      (origin) => {
        if (mounted) feed.setOrigin(origin);
      },
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, [feed]);

  const onMouseDown = (e: MouseEvent) => {
    if (capturing) return;
    dragStart.current = { x: e.clientX, y: e.clientY };
    setSelection({ left: e.clientX, top: e.clientY, width: 0, height: 0 });
  };

  const onMouseMove = (e: MouseEvent) => {
    if (capturing) return;
    feed.update(e.clientX, e.clientY);
    if (dragStart.current) setSelection(selectionBetween(dragStart.current, { x: e.clientX, y: e.clientY }));
  };

  const onMouseUp = () => {
    const taken = selectionRef.current;
    dragStart.current = null;
    if (capturing) return;
    if (taken === null || !isLargeEnough(taken)) {
      setSelection(null);
      return;
    }
    setCapturing(true);
    feed.stop();
    setMagnifier(null);
    void captureSelection(taken);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") void closeWindow(CAPTURE_OVERLAY_WINDOW).catch(() => undefined);
  };

  return (
    <div
      ref={rootRef}
      data-slot="capture-overlay"
      tabIndex={-1}
      className="fixed inset-0 cursor-crosshair overflow-hidden outline-none select-none"
      style={
        background === null
          ? { backgroundColor: TINT }
          : { backgroundImage: `linear-gradient(${TINT}, ${TINT}), url("${background}")`, backgroundSize: "100% 100%" }
      }
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      onKeyDown={onKeyDown}
    >
      <div className="pointer-events-none absolute top-6 left-1/2 -translate-x-1/2 rounded-full bg-black/60 px-4 py-2 text-sm text-white backdrop-blur-md">
        {t(capturing ? "captureOverlay.capturing" : "captureOverlay.dragToSelect")}
      </div>
      {selection && (
        <div
          data-slot="capture-selection"
          className="pointer-events-none absolute border-2 border-brand bg-brand/10"
          style={{ left: selection.left, top: selection.top, width: selection.width, height: selection.height }}
        />
      )}
      {magnifier && !capturing && <Magnifier view={magnifier} />}
    </div>
  );
}
