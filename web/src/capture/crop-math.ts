// The crop dialog's geometry: the dragged selection in image pixels, the part of the image it
// keeps, and where the magnifier sits beside the pointer.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const MIN_SELECTION = 4;
export const MAGNIFIER_SOURCE = 32;
export const MAGNIFIER_SIZE = 192;
export const MAGNIFIER_OFFSET = 24;

export function selection_between(start: { x: number; y: number }, end: { x: number; y: number }): Rect {
  return {
    left: Math.min(start.x, end.x),
    top: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

export function selection_usable(selection: Rect | null): boolean {
  return selection !== null && selection.width >= MIN_SELECTION && selection.height >= MIN_SELECTION;
}

// One axis of the kept part: where it starts and how long it is. A selection that starts
// inside the image keeps its length up to the image's edge; one that starts before the image
// (the drag is not held to it) keeps only its overlap with the image.
function keptAxis(start: number, length: number, limit: number): [number, number] {
  const origin = Math.round(Math.max(0, start));
  const extent = start >= 0 ? Math.min(length, limit - origin) : Math.min(start + length, limit);
  return [origin, Math.round(extent)];
}

// The whole pixels of the image that the selection covers, or null when it covers none.
export function crop_rect(selection: Rect, image: { width: number; height: number }): Rect | null {
  const [left, width] = keptAxis(selection.left, selection.width, image.width);
  const [top, height] = keptAxis(selection.top, selection.height, image.height);
  if (!(width > 0) || !(height > 0)) return null;
  return { left, top, width, height };
}

// The corner of the 32 × 32 source square around the pointer, held inside the image.
export function magnifier_source(point: { x: number; y: number }, image: { width: number; height: number }): { x: number; y: number } {
  const hold = (value: number, size: number) => Math.min(Math.max(0, value - MAGNIFIER_SOURCE / 2), Math.max(0, size - MAGNIFIER_SOURCE));
  return { x: hold(point.x, image.width), y: hold(point.y, image.height) };
}

// Where the magnifier sits: 24 px right of and below the pointer, flipped to the left (above)
// when it would pass the window's right (bottom) edge.
export function magnifier_position(pointer: { x: number; y: number }, windowSize: { width: number; height: number }): { left: number; top: number } {
  const place = (value: number, size: number) =>
    value + MAGNIFIER_OFFSET + MAGNIFIER_SIZE > size ? value - MAGNIFIER_OFFSET - MAGNIFIER_SIZE : value + MAGNIFIER_OFFSET;
  return { left: place(pointer.x, windowSize.width), top: place(pointer.y, windowSize.height) };
}
