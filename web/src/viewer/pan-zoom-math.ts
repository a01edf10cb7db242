// The arithmetic of the pan and zoom view: a scale and the media's top-left corner in
// viewport pixels, kept either centred or filling the viewport without empty bands.

export interface Transform {
  scale: number;
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 16;
export const WHEEL_ZOOM_STEP = 1.15;
export const BUTTON_ZOOM_STEP = 1.25;
export const DRAG_THRESHOLD_PX = 4;
export const KEY_PAN_STEP_PX = 80;
export const ZOOM_TOLERANCE = 0.001;
export const ZOOM_TRANSITION = "transform 140ms cubic-bezier(0.22, 1, 0.36, 1)";
export const ZOOM_LEVELS: readonly number[] = [1, 1.5, 2, 4, 8];

export const INITIAL_TRANSFORM: Transform = Object.freeze({ scale: 1, x: 0, y: 0 });

export const clampZoom = (scale: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, scale));

export const sameZoom = (a: number, b: number) => Math.abs(a - b) < ZOOM_TOLERANCE;

export const isKnownSize = (size: Size) => size.width > 0 && size.height > 0;

function placeAxis(viewport: number, media: number, offset: number): number {
  if (media <= viewport) return (viewport - media) / 2;
  return Math.min(0, Math.max(viewport - media, offset));
}

// Centres the media on an axis where it fits and keeps it over the whole viewport where it
// does not. With the media's size unknown the transform stays as it is.
export function placeTransform(t: Transform, natural: Size, viewport: Size): Transform {
  if (!isKnownSize(natural)) return t;
  return {
    scale: t.scale,
    x: placeAxis(viewport.width, natural.width * t.scale, t.x),
    y: placeAxis(viewport.height, natural.height * t.scale, t.y),
  };
}

// The transform that keeps the media point under (px, py) there at the new scale; null when
// the clamped scale is the current one.
export function zoomAbout(t: Transform, px: number, py: number, scale: number): Transform | null {
  const next = clampZoom(scale);
  if (next === t.scale) return null;
  const nx = (px - t.x) / t.scale;
  const ny = (py - t.y) / t.scale;
  return { scale: next, x: px - nx * next, y: py - ny * next };
}

// The zoom that shows the whole media, never above 100 %.
export function fitZoomFor(natural: Size, viewport: Size): number {
  if (!isKnownSize(natural)) return 1;
  return clampZoom(Math.min(viewport.width / natural.width, viewport.height / natural.height, 1));
}
