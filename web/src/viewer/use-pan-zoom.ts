// One zoomable, draggable piece of media inside a clipping viewport: wheel zoom about the
// pointer, drag to pan, double-click between fit and 100 %, the viewer shortcuts, and a view
// that stays fitted (or at least well placed) when the viewport resizes.

import {
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { findShortcutAction, isBlockedByDialog, isInTextField } from "@/shortcuts";
import { useSettingsStore } from "@/state/settings-store";
import { VIEWPORT_SHORTCUT_ACTIONS } from "@/state/shortcut-actions";
import {
  BUTTON_ZOOM_STEP,
  DRAG_THRESHOLD_PX,
  INITIAL_TRANSFORM,
  KEY_PAN_STEP_PX,
  type Size,
  type Transform,
  WHEEL_ZOOM_STEP,
  ZOOM_TRANSITION,
  fitZoomFor,
  isKnownSize,
  placeTransform,
  sameZoom,
  zoomAbout,
} from "./pan-zoom-math";

export interface UsePanZoomOptions {
  // The clicked point in natural pixels, for a left press released without dragging.
  onLeftClick?: (point: { x: number; y: number }) => void;
  // "none" leaves the left button to the caller; the middle button still pans.
  leftButton?: "pan" | "none";
  shortcuts?: boolean;
}

type MediaElement = HTMLImageElement | HTMLVideoElement;

interface Press {
  pointerId: number;
  x: number;
  y: number;
  originX: number;
  originY: number;
}

interface Click {
  button: number;
  x: number;
  y: number;
  moved: boolean;
}

const NO_SIZE: Size = Object.freeze({ width: 0, height: 0 });
const VIEW_ACTIONS = new Set(VIEWPORT_SHORTCUT_ACTIONS.map((s) => s.action));

const sizeOf = (element: HTMLElement): Size => ({ width: element.clientWidth, height: element.clientHeight });

export function usePanZoom(options: UsePanZoomOptions = {}) {
  const { shortcuts = true } = options;
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const [viewport, setViewport] = useState<HTMLElement | null>(null);
  const viewportEl = useRef<HTMLElement | null>(null);
  const mediaRef = useRef<MediaElement | null>(null);

  // The rendered state mirrors these references; handlers read the references so that several
  // events within one frame each build on the latest transform.
  const transformRef = useRef<Transform>(INITIAL_TRANSFORM);
  const naturalRef = useRef<Size>(NO_SIZE);
  const fitZoomRef = useRef(1);
  const fittedRef = useRef(false);
  const pressRef = useRef<Press | null>(null);
  const clickRef = useRef<Click | null>(null);

  const [transform, setTransformState] = useState<Transform>(INITIAL_TRANSFORM);
  const [naturalSize, setNaturalSizeState] = useState<Size>(NO_SIZE);
  const [fitZoom, setFitZoomState] = useState(1);
  const [animate, setAnimate] = useState(false);
  const [isPanning, setPanning] = useState(false);

  const viewportRef = useCallback((element: HTMLElement | null) => {
    viewportEl.current = element;
    setViewport(element);
  }, []);

  const api = useMemo(() => {
    const setTransform = (next: Transform, animated: boolean) => {
      const vp = viewportEl.current;
      const placed = vp ? placeTransform(next, naturalRef.current, sizeOf(vp)) : next;
      transformRef.current = placed;
      setTransformState(placed);
      setAnimate(animated);
    };
    const setFitZoom = (zoom: number) => {
      fitZoomRef.current = zoom;
      setFitZoomState(zoom);
    };
    const fitToViewport = (animated = true) => {
      const vp = viewportEl.current;
      if (!vp) return;
      const size = sizeOf(vp);
      if (isKnownSize(size)) fittedRef.current = true;
      const zoom = fitZoomFor(naturalRef.current, size);
      setFitZoom(zoom);
      setTransform({ scale: zoom, x: 0, y: 0 }, animated);
    };
    const zoomAt = (px: number, py: number, scale: number, animated: boolean) => {
      const next = zoomAbout(transformRef.current, px, py, scale);
      if (next) setTransform(next, animated);
    };
    const zoomAtCentre = (scale: number) => {
      const vp = viewportEl.current;
      if (vp) zoomAt(vp.clientWidth / 2, vp.clientHeight / 2, scale, true);
    };
    const zoomButton = (factor: number) => zoomAtCentre(transformRef.current.scale * factor);
    const setNaturalDimensions = (width: number, height: number, refit = true) => {
      const current = naturalRef.current;
      if (current.width === width && current.height === height) {
        if (refit) fitToViewport(false);
        return;
      }
      naturalRef.current = { width, height };
      setNaturalSizeState(naturalRef.current);
      fitToViewport(false);
    };
    const handleImageLoad = (event?: { currentTarget: EventTarget | null }) => {
      const media = mediaRef.current ?? (event?.currentTarget as MediaElement | null);
      if (!media) return;
      if (media instanceof HTMLVideoElement) setNaturalDimensions(media.videoWidth, media.videoHeight);
      else setNaturalDimensions(media.naturalWidth, media.naturalHeight);
    };
    const resetView = () => {
      pressRef.current = null;
      clickRef.current = null;
      setPanning(false);
      naturalRef.current = NO_SIZE;
      setNaturalSizeState(NO_SIZE);
      setFitZoom(1);
      fittedRef.current = false;
      transformRef.current = INITIAL_TRANSFORM;
      setTransformState(INITIAL_TRANSFORM);
      setAnimate(false);
    };
    const panBy = (dx: number, dy: number) => {
      const t = transformRef.current;
      setTransform({ scale: t.scale, x: t.x + dx, y: t.y + dy }, true);
    };
    const toNatural = (pageX: number, pageY: number) => {
      const vp = viewportEl.current;
      if (!vp) return { x: 0, y: 0 };
      const rect = vp.getBoundingClientRect();
      const t = transformRef.current;
      return { x: (pageX - rect.left - t.x) / t.scale, y: (pageY - rect.top - t.y) / t.scale };
    };
    const onResize = () => {
      const vp = viewportEl.current;
      if (!vp || !isKnownSize(naturalRef.current) || !isKnownSize(sizeOf(vp))) return;
      if (!fittedRef.current || sameZoom(transformRef.current.scale, fitZoomRef.current)) {
        fitToViewport(false);
        return;
      }
      setFitZoom(fitZoomFor(naturalRef.current, sizeOf(vp)));
      setTransform(transformRef.current, false);
    };
    const onWheel = (event: WheelEvent) => {
      const vp = viewportEl.current;
      if (!vp) return;
      event.preventDefault();
      const factor = event.deltaY < 0 ? WHEEL_ZOOM_STEP : 1 / WHEEL_ZOOM_STEP;
      const rect = vp.getBoundingClientRect();
      zoomAt(event.clientX - rect.left, event.clientY - rect.top, transformRef.current.scale * factor, false);
    };
    const perform = (action: string) => {
      switch (action) {
        case "zoomIn":
          return zoomButton(BUTTON_ZOOM_STEP);
        case "zoomOut":
          return zoomButton(1 / BUTTON_ZOOM_STEP);
        case "fitToWindow":
          return fitToViewport(true);
        case "actualSize":
          return zoomAtCentre(1);
        case "panLeft":
          return panBy(KEY_PAN_STEP_PX, 0);
        case "panRight":
          return panBy(-KEY_PAN_STEP_PX, 0);
        case "panUp":
          return panBy(0, KEY_PAN_STEP_PX);
        case "panDown":
          return panBy(0, -KEY_PAN_STEP_PX);
      }
    };

    const onPointerDown = (event: ReactPointerEvent) => {
      const vp = viewportEl.current;
      if (!vp || (event.button !== 0 && event.button !== 1)) return;
      if (event.button === 0 && optionsRef.current.leftButton === "none") return;
      if (event.button === 1) {
        // No auto-scroll; the middle button pans from the first pixel on.
        event.preventDefault();
        vp.setPointerCapture(event.pointerId);
      }
      clickRef.current = { button: event.button, x: event.clientX, y: event.clientY, moved: false };
      const t = transformRef.current;
      pressRef.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, originX: t.x, originY: t.y };
    };
    const onPointerMove = (event: ReactPointerEvent) => {
      const press = pressRef.current;
      const click = clickRef.current;
      const vp = viewportEl.current;
      if (!press || !click || !vp || event.pointerId !== press.pointerId) return;
      const dx = event.clientX - press.x;
      const dy = event.clientY - press.y;
      if (!click.moved) {
        if (Math.hypot(dx, dy) <= DRAG_THRESHOLD_PX) return;
        click.moved = true;
        setPanning(true);
        // Captured only now, so that a plain click still reaches what is under the pointer.
        if (click.button === 0) vp.setPointerCapture(event.pointerId);
      }
      setTransform({ scale: transformRef.current.scale, x: press.originX + dx, y: press.originY + dy }, false);
    };
    const onPointerUp = (event: ReactPointerEvent) => {
      const vp = viewportEl.current;
      if (vp?.hasPointerCapture(event.pointerId)) vp.releasePointerCapture(event.pointerId);
      const press = pressRef.current;
      const click = clickRef.current;
      pressRef.current = null;
      clickRef.current = null;
      setPanning(false);
      const onLeftClick = optionsRef.current.onLeftClick;
      if (!press || !click || click.button !== 0 || click.moved || !onLeftClick) return;
      const rect = mediaRef.current?.getBoundingClientRect();
      if (!rect || rect.width === 0 || rect.height === 0) return;
      const natural = naturalRef.current;
      onLeftClick({
        x: ((event.clientX - rect.left) / rect.width) * natural.width,
        y: ((event.clientY - rect.top) / rect.height) * natural.height,
      });
    };
    const onDoubleClick = (event: ReactMouseEvent) => {
      const vp = viewportEl.current;
      if (!vp || !isKnownSize(naturalRef.current)) return;
      const target = sameZoom(transformRef.current.scale, 1) ? fitZoomRef.current : 1;
      const rect = vp.getBoundingClientRect();
      zoomAt(event.clientX - rect.left, event.clientY - rect.top, target, true);
    };

    return {
      fitToViewport,
      setNaturalDimensions,
      handleImageLoad,
      resetView,
      panBy,
      toNatural,
      zoomButton,
      zoomTo: zoomAtCentre,
      zoomTo100: () => zoomAtCentre(1),
      zoomIn: () => zoomButton(BUTTON_ZOOM_STEP),
      zoomOut: () => zoomButton(1 / BUTTON_ZOOM_STEP),
      perform,
      onResize,
      onWheel,
      onPointerDown,
      onPointerMove,
      onPointerUp,
      onDoubleClick,
    };
  }, []);

  useEffect(() => {
    if (!viewport) return;
    viewport.addEventListener("wheel", api.onWheel, { passive: false });
    const observer = new ResizeObserver(api.onResize);
    observer.observe(viewport);
    return () => {
      viewport.removeEventListener("wheel", api.onWheel);
      observer.disconnect();
    };
  }, [viewport, api]);

  const bindings = useSettingsStore((s) => s.shortcuts);
  useEffect(() => {
    if (!shortcuts) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (isInTextField(event.target) || isBlockedByDialog(viewportEl.current)) return;
      const action = findShortcutAction(event, bindings);
      if (action === null || !VIEW_ACTIONS.has(action)) return;
      event.preventDefault();
      api.perform(action);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [shortcuts, bindings, api]);

  const known = isKnownSize(naturalSize);
  const contentStyle: CSSProperties = {
    position: "absolute",
    left: 0,
    top: 0,
    width: known ? naturalSize.width : undefined,
    height: known ? naturalSize.height : undefined,
    transform: `translate3d(${transform.x}px, ${transform.y}px, 0) scale(${transform.scale})`,
    transformOrigin: "0 0",
    transition: animate ? ZOOM_TRANSITION : "none",
    willChange: "transform",
  };
  const larger =
    viewport !== null &&
    (naturalSize.width * transform.scale > viewport.clientWidth ||
      naturalSize.height * transform.scale > viewport.clientHeight);

  return {
    viewportRef,
    // One element under two types: an img, or a video.
    imgRef: mediaRef as RefObject<HTMLImageElement | null>,
    mediaRef: mediaRef as RefObject<HTMLVideoElement | null>,
    zoom: transform.scale,
    naturalSize,
    isPanning,
    fitZoom,
    isAtFit: sameZoom(transform.scale, fitZoom),
    isAt100: sameZoom(transform.scale, 1),
    viewportProps: {
      ref: viewportRef,
      onPointerDown: api.onPointerDown,
      onPointerMove: api.onPointerMove,
      onPointerUp: api.onPointerUp,
      onPointerCancel: api.onPointerUp,
      onDoubleClick: api.onDoubleClick,
    },
    contentStyle,
    cursor: isPanning ? "grabbing" : larger ? "grab" : "default",
    toNatural: api.toNatural,
    setNaturalDimensions: api.setNaturalDimensions,
    resetView: api.resetView,
    handleImageLoad: api.handleImageLoad,
    handleMediaLoad: api.handleImageLoad,
    fitToViewport: api.fitToViewport,
    zoomTo100: api.zoomTo100,
    zoomTo: api.zoomTo,
    zoomIn: api.zoomIn,
    zoomOut: api.zoomOut,
    zoomButton: api.zoomButton,
    panBy: api.panBy,
  };
}

export type PanZoom = ReturnType<typeof usePanZoom>;
