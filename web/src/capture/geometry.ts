// The overlay's arithmetic: the dragged rectangle, its desktop pixels and where the
// magnifier goes. A CSS pixel of the overlay times the overlay's device pixel ratio, plus the
// overlay's physical origin, is a desktop pixel; one ratio covers the whole overlay.

import type { DesktopRect } from "@/platform/commands";

export interface Point {
  x: number;
  y: number;
}

export interface Selection {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The rectangle the capture commands take.
export type { DesktopRect };

// Smaller drags (on either side, in CSS pixels) are dropped, not captured.
export const MIN_SELECTION_SIDE = 4;
// The magnifier shows this many desktop pixels square, centred on the pointer.
export const MAGNIFIED_SIDE = 26;
export const MAGNIFICATION = 8;
export const MAGNIFIER_SIZE = MAGNIFIED_SIDE * MAGNIFICATION;
export const MAGNIFIER_INTERVAL_MS = 50;
export const MAGNIFIER_OFFSET = 24;
// Height of the magnifier with its coordinate line, as assumed when placing it.
export const MAGNIFIER_PLACEMENT_HEIGHT = 240;

// The rectangle spanned by the drag start and the pointer, whichever way the drag went.
export function selectionBetween(start: Point, pointer: Point): Selection {
  return {
    left: Math.min(start.x, pointer.x),
    top: Math.min(start.y, pointer.y),
    width: Math.abs(pointer.x - start.x),
    height: Math.abs(pointer.y - start.y),
  };
}

export function isLargeEnough(selection: Selection): boolean {
  return selection.width >= MIN_SELECTION_SIDE && selection.height >= MIN_SELECTION_SIDE;
}

// Math.round takes halves up, towards positive infinity.
export function toDesktopRect(selection: Selection, origin: Point, ratio: number): DesktopRect {
  return {
    x: origin.x + Math.round(selection.left * ratio),
    y: origin.y + Math.round(selection.top * ratio),
    width: Math.round(selection.width * ratio),
    height: Math.round(selection.height * ratio),
  };
}

export function toDesktopPoint(css: Point, origin: Point, ratio: number): Point {
  return { x: origin.x + Math.round(css.x * ratio), y: origin.y + Math.round(css.y * ratio) };
}

// The region the magnifier shows around a desktop point.
export function magnifiedRegion(pointer: Point): DesktopRect {
  const half = MAGNIFIED_SIDE / 2;
  return { x: pointer.x - half, y: pointer.y - half, width: MAGNIFIED_SIDE, height: MAGNIFIED_SIDE };
}

// Below and after the pointer, flipped to the other side where it would leave the window.
export function magnifierPlacement(pointer: Point, viewport: { width: number; height: number }): Point {
  const right = pointer.x + MAGNIFIER_OFFSET;
  const below = pointer.y + MAGNIFIER_OFFSET;
  return {
    x: right + MAGNIFIER_SIZE > viewport.width ? pointer.x - MAGNIFIER_OFFSET - MAGNIFIER_SIZE : right,
    y: below + MAGNIFIER_PLACEMENT_HEIGHT > viewport.height ? pointer.y - MAGNIFIER_OFFSET - MAGNIFIER_PLACEMENT_HEIGHT : below,
  };
}

export function readPixelRatio(): number {
  return window.devicePixelRatio || 1;
}
