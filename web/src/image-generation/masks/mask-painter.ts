// The painter's canvas work: the operations a painted mask is made of, their replay onto the
// black-and-white mask canvas and the tinted overlay shown over the image, the mask a dialog
// starts from, and the PNG file a finished mask becomes.

import { mask_overlay_pixels, pixels_have_paint, type Point } from "./mask-pixels";

export type PainterTool = "brush" | "eraser";

export type PainterOperation =
  | { type: "import"; maskBitmap: ImageBitmap; overlayBitmap: ImageBitmap }
  | { type: "polygon"; points: Point[] }
  | { type: "stroke"; tool: PainterTool; diameter: number; points: Point[] };

export const OVERLAY_PAINT = "rgba(1, 210, 142, 0.48)";
export const POLYGON_FILL = "rgba(1, 210, 142, 0.16)";
export const POLYGON_STROKE = "rgb(1, 210, 142)";
export const MIN_POLYGON_POINTS = 3;
export const PAINTER_HISTORY_LIMIT = 50;

export function context_2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("Canvas 2D context unavailable");
  return context;
}

export function make_canvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function canvas_has_paint(canvas: HTMLCanvasElement): boolean {
  return pixels_have_paint(context_2d(canvas).getImageData(0, 0, canvas.width, canvas.height).data);
}

// One piece of a stroke, on both canvases: white (brush) or black (eraser) on the mask; the
// overlay colour laid on, or cut away by the eraser.
export function draw_segment(mask: CanvasRenderingContext2D, overlay: CanvasRenderingContext2D, tool: PainterTool, diameter: number, from: Point, to: Point): void {
  for (const context of [mask, overlay]) {
    context.save();
    context.lineWidth = diameter;
    context.lineCap = "round";
    context.lineJoin = "round";
    const colour = context === mask ? (tool === "brush" ? "#ffffff" : "#000000") : tool === "brush" ? OVERLAY_PAINT : "#000000";
    context.globalCompositeOperation = context === overlay && tool === "eraser" ? "destination-out" : "source-over";
    context.beginPath();
    if (from.x === to.x && from.y === to.y) {
      // A dot: a line from a point to itself is not drawn by every canvas, its round cap is.
      context.arc(from.x, from.y, diameter / 2, 0, Math.PI * 2);
      context.fillStyle = colour;
      context.fill();
    } else {
      context.moveTo(from.x, from.y);
      context.lineTo(to.x, to.y);
      context.strokeStyle = colour;
      context.stroke();
    }
    context.restore();
  }
}

// A stroke from its first point on; a single point is a dot.
export function draw_stroke(mask: CanvasRenderingContext2D, overlay: CanvasRenderingContext2D, stroke: Extract<PainterOperation, { type: "stroke" }>): void {
  const { points } = stroke;
  if (points.length === 0) return;
  if (points.length === 1) draw_segment(mask, overlay, stroke.tool, stroke.diameter, points[0]!, points[0]!);
  for (let i = 1; i < points.length; i++) draw_segment(mask, overlay, stroke.tool, stroke.diameter, points[i - 1]!, points[i]!);
}

function polygon_path(context: CanvasRenderingContext2D, points: readonly Point[]): void {
  context.beginPath();
  points.forEach((point, i) => (i === 0 ? context.moveTo(point.x, point.y) : context.lineTo(point.x, point.y)));
  context.closePath();
}

// The mask canvas black, the overlay clear, then every operation in order; answers whether
// the mask has paint afterwards.
export function replay(maskCanvas: HTMLCanvasElement, overlayCanvas: HTMLCanvasElement, operations: readonly PainterOperation[]): boolean {
  const mask = context_2d(maskCanvas);
  const overlay = context_2d(overlayCanvas);
  mask.save();
  mask.globalCompositeOperation = "source-over";
  mask.fillStyle = "#000000";
  mask.fillRect(0, 0, maskCanvas.width, maskCanvas.height);
  mask.restore();
  overlay.clearRect(0, 0, overlayCanvas.width, overlayCanvas.height);
  for (const operation of operations) {
    if (operation.type === "import") {
      mask.drawImage(operation.maskBitmap, 0, 0, maskCanvas.width, maskCanvas.height);
      overlay.drawImage(operation.overlayBitmap, 0, 0, overlayCanvas.width, overlayCanvas.height);
    } else if (operation.type === "polygon") {
      polygon_path(mask, operation.points);
      mask.fillStyle = "#ffffff";
      mask.fill();
      polygon_path(overlay, operation.points);
      overlay.fillStyle = OVERLAY_PAINT;
      overlay.fill();
    } else {
      draw_stroke(mask, overlay, operation);
    }
  }
  return canvas_has_paint(maskCanvas);
}

// The polygon being placed: a closed outline through its points, filled faintly, and a ringed
// dot at each point, sized from the image's long side.
export function draw_polygon_preview(context: CanvasRenderingContext2D, points: readonly Point[], longSide: number): void {
  if (points.length === 0) return;
  context.save();
  polygon_path(context, points);
  context.fillStyle = POLYGON_FILL;
  context.fill();
  context.strokeStyle = POLYGON_STROKE;
  context.lineWidth = longSide * 0.003;
  context.setLineDash([longSide * 0.008, longSide * 0.008]);
  context.stroke();
  context.setLineDash([]);
  for (const point of points) {
    context.beginPath();
    context.arc(point.x, point.y, longSide * 0.006, 0, Math.PI * 2);
    context.fillStyle = POLYGON_STROKE;
    context.fill();
    context.strokeStyle = "#ffffff";
    context.lineWidth = longSide * 0.002;
    context.stroke();
  }
  context.restore();
}

// A given mask, stretched to the image's size, as the first operation: the mask itself and
// its overlay tint.
export async function load_initial_mask(file: Blob, width: number, height: number): Promise<Extract<PainterOperation, { type: "import" }>> {
  const source = await createImageBitmap(file);
  try {
    const mask = make_canvas(width, height);
    const maskContext = context_2d(mask);
    maskContext.drawImage(source, 0, 0, width, height);
    const overlay = make_canvas(width, height);
    const pixels = maskContext.getImageData(0, 0, width, height);
    mask_overlay_pixels(pixels.data);
    context_2d(overlay).putImageData(pixels, 0, 0);
    const [maskBitmap, overlayBitmap] = await Promise.all([createImageBitmap(mask), createImageBitmap(overlay)]);
    return { type: "import", maskBitmap, overlayBitmap };
  } finally {
    source.close();
  }
}

export async function canvas_to_mask_file(canvas: HTMLCanvasElement): Promise<File> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob || blob.size === 0) throw new Error("mask encode failed");
  return new File([blob], `painted-mask-${Date.now()}.png`, { type: "image/png" });
}

export function close_imports(operations: readonly PainterOperation[]): void {
  for (const operation of operations) {
    if (operation.type === "import") {
      operation.maskBitmap.close();
      operation.overlayBitmap.close();
    }
  }
}
