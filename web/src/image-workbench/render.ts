// Drawing the edit: the operations replayed over the source onto a canvas, the strokes and
// markers themselves (also drawn alone as previews), and the PNG file of a rendered version.

import markerFontUrl from "@fontsource-variable/vazirmatn/files/vazirmatn-latin-wght-normal.woff2?url";
import {
  type AnnotationOperation,
  type EditOperation,
  MARKER_FONT_FAMILY,
  type Point,
  type RenderPlan,
  type StepOperation,
  arrow_head,
  marker_font,
  marker_style,
  plan_render,
  smooth_points,
  span_rect,
} from "./operations";

export type RenderSource = CanvasImageSource & { width: number; height: number };

// Every canvas of the edit holds a photo-sized image, so each is kept in memory rather than on
// the GPU: a GPU canvas the page has shown is copied whole by the next draw on it, which for
// 24 megapixels costs many times the drawing itself, and moving its pixels into a memory canvas
// (the export, a cached base) reads all of them back. In memory a draw touches only its pixels.
export function context_2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("Canvas 2D context unavailable");
  return context;
}

export function draw_annotation(context: CanvasRenderingContext2D, op: AnnotationOperation): void {
  const { points } = op;
  const first = points[0];
  const last = points[points.length - 1];
  if (!first || !last) return;
  context.save();
  context.strokeStyle = op.color;
  context.lineWidth = op.width;
  context.lineCap = "round";
  context.lineJoin = "round";
  context.beginPath();
  if (op.kind === "rectangle") {
    const r = span_rect(first, last);
    context.rect(r.x, r.y, r.width, r.height);
  } else if (op.kind === "arrow") {
    context.moveTo(first.x, first.y);
    context.lineTo(last.x, last.y);
    for (const end of arrow_head(first, last, op.width)) {
      context.moveTo(last.x, last.y);
      context.lineTo(end.x, end.y);
    }
  } else {
    trace_smoothed(context, smooth_points(points));
  }
  context.stroke();
  context.restore();
}

// A straight line for two points; otherwise quadratic curves with each inner point as control
// and the midpoint to the next point as end, then a line to the last point.
function trace_smoothed(context: CanvasRenderingContext2D, points: readonly Point[]): void {
  const first = points[0]!;
  context.moveTo(first.x, first.y);
  if (points.length === 1) {
    context.lineTo(first.x, first.y);
    return;
  }
  for (let i = 1; i < points.length - 1; i++) {
    const control = points[i]!;
    const next = points[i + 1]!;
    context.quadraticCurveTo(control.x, control.y, (control.x + next.x) / 2, (control.y + next.y) / 2);
  }
  const last = points[points.length - 1]!;
  context.lineTo(last.x, last.y);
}

export function draw_marker(context: CanvasRenderingContext2D, op: StepOperation): void {
  const style = marker_style(op.color, op.size);
  const { x, y } = op.point;
  context.save();
  context.beginPath();
  context.arc(x, y, op.size / 2, 0, Math.PI * 2);
  context.fillStyle = op.color;
  context.fill();
  context.lineWidth = style.outlineWidth;
  context.strokeStyle = style.outline;
  context.stroke();
  context.fillStyle = style.text;
  context.font = marker_font(op.size);
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.fillText(String(op.value), x, y);
  context.restore();
}

export function draw_marking(context: CanvasRenderingContext2D, op: AnnotationOperation | StepOperation): void {
  if (op.type === "step") draw_marker(context, op);
  else draw_annotation(context, op);
}

// The source with the crops and turns of a list applied, kept while they stay the same: the
// markings are what changes from one push to the next, so a render copies these pixels once,
// axis-aligned, instead of turning the source again.
export class GeometryCache {
  private source: RenderSource | null = null;
  private steps: readonly EditOperation[] = [];
  private canvas: HTMLCanvasElement | null = null;

  base(source: RenderSource, operations: readonly EditOperation[], plan: RenderPlan): CanvasImageSource {
    const steps = operations.filter((op) => op.type === "crop" || op.type === "rotate");
    if (steps.length === 0) {
      this.release();
      return source;
    }
    const same = this.canvas && this.source === source && this.steps.length === steps.length && this.steps.every((op, i) => op === steps[i]);
    if (!same) {
      const canvas = this.canvas ?? document.createElement("canvas");
      canvas.width = plan.size.width;
      canvas.height = plan.size.height;
      const context = context_2d(canvas);
      context.setTransform(...plan.sourceToFinal);
      context.drawImage(source, 0, 0);
      context.setTransform(1, 0, 0, 1, 0, 0);
      this.canvas = canvas;
      this.source = source;
      this.steps = steps;
    }
    return this.canvas!;
  }

  release(): void {
    if (this.canvas) {
      this.canvas.width = 0;
      this.canvas.height = 0;
    }
    this.canvas = null;
    this.source = null;
    this.steps = [];
  }
}

// What a canvas was last rendered from.
export interface CanvasContent {
  canvas: HTMLCanvasElement;
  source: RenderSource;
  operations: readonly EditOperation[];
  width: number;
  height: number;
}

// The operations `next` adds after the list a canvas shows, when that is all that changed and
// they are markings only; null when anything else differs (another canvas or source, a list
// that is not an extension of the shown one, a crop or rotation added, a canvas resized since).
function added_markings(
  shown: CanvasContent | null,
  canvas: HTMLCanvasElement,
  source: RenderSource,
  next: readonly EditOperation[],
): readonly EditOperation[] | null {
  if (!shown || shown.canvas !== canvas || shown.source !== source || shown.width !== canvas.width || shown.height !== canvas.height) return null;
  const before = shown.operations;
  if (next.length < before.length || before.some((op, i) => op !== next[i])) return null;
  const added = next.slice(before.length);
  return added.every((op) => op.type === "annotation" || op.type === "step") ? added : null;
}

// The operations replayed over `source` onto `canvas`, which takes the rendered size. The
// source's pixels are laid down in their final place (from `cache` when one is given), then
// every marking is drawn in the frame of the moment it was made. Given what the canvas shows,
// a list that only adds markings to it draws just those: the pixels are the replay's, since
// the earlier ones are already in place, and a push does not cost a full redraw.
export function render_edit(
  canvas: HTMLCanvasElement,
  source: RenderSource,
  operations: readonly EditOperation[],
  cache?: GeometryCache,
  shown?: { current: CanvasContent | null },
): void {
  const plan = plan_render({ width: source.width, height: source.height }, operations);
  const context = context_2d(canvas);
  const added = shown ? added_markings(shown.current, canvas, source, operations) : null;
  if (added) {
    for (const { op, toFinal } of plan.drawn.slice(plan.drawn.length - added.length)) {
      context.setTransform(...toFinal);
      draw_marking(context, op);
    }
    context.setTransform(1, 0, 0, 1, 0, 0);
    shown!.current = { canvas, source, operations, width: canvas.width, height: canvas.height };
    return;
  }
  if (canvas.width !== plan.size.width || canvas.height !== plan.size.height) {
    canvas.width = plan.size.width;
    canvas.height = plan.size.height;
  }
  context.save();
  // The base covers the whole canvas; "copy" replaces what was there without clearing first.
  context.globalCompositeOperation = "copy";
  if (cache) {
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.drawImage(cache.base(source, operations, plan), 0, 0);
  } else {
    context.setTransform(...plan.sourceToFinal);
    context.drawImage(source, 0, 0);
  }
  context.restore();
  for (const { op, toFinal } of plan.drawn) {
    context.setTransform(...toFinal);
    draw_marking(context, op);
  }
  context.setTransform(1, 0, 0, 1, 0, 0);
  if (shown) shown.current = { canvas, source, operations, width: canvas.width, height: canvas.height };
}

export function canvas_to_png(canvas: HTMLCanvasElement, name: string): Promise<File> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (blob) resolve(new File([blob], name, { type: "image/png" }));
      else reject(new Error("PNG encode failed"));
    }, "image/png");
  });
}

// A version of the edit as a PNG file, rendered on a canvas of its own.
export async function render_to_png(source: RenderSource, operations: readonly EditOperation[], name: string): Promise<File> {
  const canvas = document.createElement("canvas");
  try {
    render_edit(canvas, source, operations);
    return await canvas_to_png(canvas, name);
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

let markerFont: Promise<void> | null = null;

// Canvas text takes a web font only once it is loaded. The marker's family is the embedded
// Vazirmatn face, registered under the name the markers ask for and loaded before the first
// render that draws a marker. A font that cannot load leaves the markers in sans-serif.
export function load_marker_font(): Promise<void> {
  if (markerFont) return markerFont;
  markerFont = (async () => {
    if (typeof document === "undefined" || !document.fonts || typeof FontFace === "undefined") return;
    try {
      const face = new FontFace("Vazirmatn", `url(${markerFontUrl}) format("woff2")`, { weight: "100 900" });
      document.fonts.add(face);
      await document.fonts.load(marker_font(72), "0123456789");
    } catch (error) {
      console.error(`Failed to load the marker font ${MARKER_FONT_FAMILY}`, error);
    }
  })();
  return markerFont;
}
