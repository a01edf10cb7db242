// The workbench's edit: a list of operations replayed in order over the source image, and the
// geometry they need (the frame each operation is drawn in, crops clamped into the canvas,
// the smoothing of drawn strokes, arrow heads, marker colours and numbers).

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export type AnnotationKind = "draw" | "rectangle" | "arrow";
export type RotateDirection = "clockwise" | "counterclockwise";

export interface AnnotationOperation {
  type: "annotation";
  kind: AnnotationKind;
  color: string;
  width: number;
  points: Point[];
}

export interface StepOperation {
  type: "step";
  id: string;
  value: number;
  point: Point;
  size: number;
  color: string;
}

export interface CropOperation {
  type: "crop";
  rect: Rect;
}

export interface RotateOperation {
  type: "rotate";
  direction: RotateDirection;
}

export type EditOperation = AnnotationOperation | StepOperation | CropOperation | RotateOperation;

export const HISTORY_LIMIT = 50;
export const MARKUP_COLORS = ["#01d28e", "#ffffff", "#ffcc33", "#ff5c5c", "#55a7ff"] as const;
export const DEFAULT_COLOR = MARKUP_COLORS[0];
export const STROKE_WIDTH = { min: 2, max: 40, step: 1, initial: 12 } as const;
export const MARKER_SIZE = { min: 32, max: 160, step: 2, initial: 72 } as const;
export const MARKER_NUMBER = { min: 1, max: 999 } as const;
export const MIN_CROP_SIDE = 4;
export const MARKER_FONT_FAMILY = "Vazirmatn, sans-serif";
export const MARKER_DARK_TEXT = "#0b0f0e";

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

// A 2D affine map [a, b, c, d, e, f]: (x, y) → (a x + c y + e, b x + d y + f), as the canvas
// takes it in setTransform.
export type Affine = readonly [number, number, number, number, number, number];

export const IDENTITY: Affine = [1, 0, 0, 1, 0, 0];

// Adding 0 turns the -0 a zero coefficient gives into 0.
const tidy = (m: readonly number[]): Affine => m.map((v) => v + 0) as unknown as Affine;

// `outer` after `inner`.
export function compose(outer: Affine, inner: Affine): Affine {
  const [a, b, c, d, e, f] = outer;
  const [A, B, C, D, E, F] = inner;
  return tidy([a * A + c * B, b * A + d * B, a * C + c * D, b * C + d * D, a * E + c * F + e, b * E + d * F + f]);
}

export function invert(m: Affine): Affine {
  const [a, b, c, d, e, f] = m;
  const det = a * d - b * c;
  return tidy([d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det]);
}

export function apply(m: Affine, p: Point): Point {
  return { x: m[0] * p.x + m[2] * p.y + m[4] + 0, y: m[1] * p.x + m[3] * p.y + m[5] + 0 };
}

// The crop rectangle inside a canvas of `size`: the part of `rect` that lies on it, position
// and size rounded, at least one pixel wide and high.
export function clamp_crop_rect(rect: Rect, size: Size): Rect {
  const left = clamp(Math.min(rect.x, rect.x + rect.width), 0, size.width);
  const right = clamp(Math.max(rect.x, rect.x + rect.width), 0, size.width);
  const top = clamp(Math.min(rect.y, rect.y + rect.height), 0, size.height);
  const bottom = clamp(Math.max(rect.y, rect.y + rect.height), 0, size.height);
  const x = Math.min(Math.round(left), Math.max(0, size.width - 1));
  const y = Math.min(Math.round(top), Math.max(0, size.height - 1));
  return {
    x,
    y,
    width: Math.max(1, Math.min(Math.round(right), size.width) - x),
    height: Math.max(1, Math.min(Math.round(bottom), size.height) - y),
  };
}

// Whether a dragged crop rectangle may be applied to a canvas of `size`.
export function crop_applicable(rect: Rect | null, size: Size): boolean {
  if (!rect) return false;
  const clamped = clamp_crop_rect(rect, size);
  return clamped.width >= MIN_CROP_SIDE && clamped.height >= MIN_CROP_SIDE;
}

// The map a crop or a rotation applies to the coordinates of the canvas it replaces, and the
// new canvas's size.
function structural_step(op: CropOperation | RotateOperation, size: Size): { map: Affine; size: Size } {
  if (op.type === "crop") {
    const r = clamp_crop_rect(op.rect, size);
    return { map: [1, 0, 0, 1, -r.x, -r.y], size: { width: r.width, height: r.height } };
  }
  const turned = { width: size.height, height: size.width };
  // Clockwise (x, y) → (h − y, x); counter-clockwise (x, y) → (y, w − x).
  if (op.direction === "clockwise") return { map: [0, 1, -1, 0, size.height, 0], size: turned };
  return { map: [0, -1, 1, 0, 0, size.width], size: turned };
}

export interface DrawnOperation {
  op: AnnotationOperation | StepOperation;
  // From the coordinates of the moment it was drawn into the final canvas's.
  toFinal: Affine;
}

export interface RenderPlan {
  size: Size;
  // From the source image into the final canvas.
  sourceToFinal: Affine;
  // The markings in list order.
  drawn: DrawnOperation[];
}

// The replay of `operations` over a source of `source` size, as the final canvas's size, the
// source's place on it and the frame of every marking. Each canvas a crop or rotation makes
// lies inside the one before it, so a marking clipped to the final canvas in final
// coordinates shows exactly what a copy of the pixels after each step would keep; the pixels
// are then copied once instead of once per step.
export function plan_render(source: Size, operations: readonly EditOperation[]): RenderPlan {
  let size = source;
  let sourceToStage: Affine = IDENTITY;
  const stages: { op: AnnotationOperation | StepOperation; sourceToStage: Affine }[] = [];
  for (const op of operations) {
    if (op.type === "crop" || op.type === "rotate") {
      const step = structural_step(op, size);
      sourceToStage = compose(step.map, sourceToStage);
      size = step.size;
    } else {
      stages.push({ op, sourceToStage });
    }
  }
  const sourceToFinal = sourceToStage;
  return {
    size,
    sourceToFinal,
    drawn: stages.map(({ op, sourceToStage: atStage }) => ({ op, toFinal: compose(sourceToFinal, invert(atStage)) })),
  };
}

// The list without markings: crops and rotations only.
export function without_markups(operations: readonly EditOperation[]): EditOperation[] {
  return operations.filter((op) => op.type === "crop" || op.type === "rotate");
}

export interface PlacedMarker {
  op: StepOperation;
  // The marker's centre in the final canvas.
  point: Point;
  index: number;
}

// Every marker with its point carried through the operations after it, in list order.
export function placed_markers(source: Size, operations: readonly EditOperation[]): PlacedMarker[] {
  const plan = plan_render(source, operations);
  const markers: PlacedMarker[] = [];
  let drawnIndex = 0;
  operations.forEach((op, index) => {
    if (op.type === "annotation") drawnIndex += 1;
    if (op.type !== "step") return;
    const drawn = plan.drawn[drawnIndex++]!;
    markers.push({ op, point: apply(drawn.toFinal, op.point), index });
  });
  return markers;
}

// The topmost marker whose centre lies within size ÷ 2 + 8 ÷ zoom of `point`.
export function marker_at(markers: readonly PlacedMarker[], point: Point, zoom: number): PlacedMarker | null {
  for (let i = markers.length - 1; i >= 0; i--) {
    const marker = markers[i]!;
    const reach = marker.op.size / 2 + 8 / zoom;
    if (Math.hypot(marker.point.x - point.x, marker.point.y - point.y) <= reach) return marker;
  }
  return null;
}

export function next_marker_number(operations: readonly EditOperation[]): number {
  let highest = 0;
  for (const op of operations) if (op.type === "step") highest = Math.max(highest, op.value);
  return Math.min(MARKER_NUMBER.max, highest + 1);
}

// The number field's text as a marker number: a whole number clamped to 1..999; a text that
// reads as no number keeps `previous`.
export function read_marker_number(text: string, previous: number): number {
  const value = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(value)) return previous;
  return clamp(value, MARKER_NUMBER.min, MARKER_NUMBER.max);
}

export const clamp_point = (point: Point, size: Size): Point => ({
  x: clamp(point.x, 0, size.width),
  y: clamp(point.y, 0, size.height),
});

// The rectangle spanned by two points.
export function span_rect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

// The area a stroke's drawing can touch: its points' box widened by its width and its arrow head.
export function stroke_bounds(op: AnnotationOperation): Rect {
  const xs = op.points.map((p) => p.x);
  const ys = op.points.map((p) => p.y);
  const pad = op.width + (op.kind === "arrow" ? Math.max(12, 4 * op.width) : 0) + 2;
  const x = Math.min(...xs) - pad;
  const y = Math.min(...ys) - pad;
  return { x, y, width: Math.max(...xs) + pad - x, height: Math.max(...ys) + pad - y };
}

// One round of corner cutting: each segment replaced by its points at one quarter and three
// quarters, the ends kept. Fewer than 3 points stay as they are.
function cut_corners(points: readonly Point[]): Point[] {
  if (points.length < 3) return [...points];
  const out: Point[] = [points[0]!];
  for (let i = 0; i < points.length - 1; i++) {
    const a = points[i]!;
    const b = points[i + 1]!;
    out.push({ x: 0.75 * a.x + 0.25 * b.x, y: 0.75 * a.y + 0.25 * b.y });
    out.push({ x: 0.25 * a.x + 0.75 * b.x, y: 0.25 * a.y + 0.75 * b.y });
  }
  out.push(points[points.length - 1]!);
  return out;
}

export const smooth_points = (points: readonly Point[]): Point[] => cut_corners(cut_corners(points));

// The two strokes of an arrow's head at `tip`, coming from `from`: each of length
// max(12, 4 × width) at 30° on either side of the reversed direction.
export function arrow_head(from: Point, tip: Point, width: number): [Point, Point] {
  const length = Math.max(12, 4 * width);
  const back = Math.atan2(from.y - tip.y, from.x - tip.x);
  const side = (angle: number): Point => ({ x: tip.x + length * Math.cos(angle), y: tip.y + length * Math.sin(angle) });
  return [side(back - Math.PI / 6), side(back + Math.PI / 6)];
}

// The marker's number colour and outline: dark text on a light marker (luma above 170), white
// text otherwise and for a colour that is not six hex digits.
export function marker_style(color: string, size: number): { text: string; outline: string; outlineWidth: number } {
  const outlineWidth = Math.max(2, 0.045 * size);
  const hex = /^#([0-9a-f]{6})$/i.exec(color)?.[1];
  if (hex) {
    const value = Number.parseInt(hex, 16);
    const luma = 0.299 * (value >> 16) + 0.587 * ((value >> 8) & 0xff) + 0.114 * (value & 0xff);
    if (luma > 170) return { text: MARKER_DARK_TEXT, outline: "rgba(11, 15, 14, 0.7)", outlineWidth };
  }
  return { text: "#ffffff", outline: "rgba(255, 255, 255, 0.9)", outlineWidth };
}

export const marker_font = (size: number) => `bold ${0.52 * size}px ${MARKER_FONT_FAMILY}`;
