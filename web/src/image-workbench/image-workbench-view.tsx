// The markup workbench: an image cropped, turned, drawn on and numbered on the device, then
// exported as PNG or sent on. Every change pushes a whole operation list to the history and
// the visible canvas is rendered from the source; a stroke, crop or marker being dragged is
// drawn alone on an overlay canvas, so pointer moves never replay the history.

import {
  ArrowUpRight,
  Crop,
  Hand,
  ListOrdered,
  Pencil,
  Redo2,
  RotateCcw,
  RotateCw,
  Square,
  Trash2,
  Undo2,
} from "lucide-react";
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Slider } from "@/components/ui/slider";
import { MaskHistory } from "@/lib/mask-history";
import { cn } from "@/lib/utils";
import { export_png_file } from "@/local-ai";
import { ImageDropZone } from "@/paste";
import { isBlockedByDialog, isInTextField } from "@/shortcuts";
import { ZoomControls, usePanZoom, zoomControlsFor } from "@/viewer";
import {
  type AnnotationKind,
  type AnnotationOperation,
  DEFAULT_COLOR,
  type EditOperation,
  HISTORY_LIMIT,
  MARKER_SIZE,
  MARKUP_COLORS,
  type Point,
  type Rect,
  type RotateDirection,
  STROKE_WIDTH,
  type StepOperation,
  clamp_crop_rect,
  clamp_point,
  crop_applicable,
  marker_at,
  marker_style,
  next_marker_number,
  placed_markers,
  read_marker_number,
  span_rect,
  stroke_bounds,
} from "./operations";
import { type CanvasContent, GeometryCache, context_2d, draw_annotation, draw_marker, load_marker_font, render_edit } from "./render";
import { SendImageDialog } from "./send-dialog";

export type WorkbenchTool = "view" | "crop" | "draw" | "rectangle" | "arrow" | "step";

interface Source {
  bitmap: ImageBitmap;
  width: number;
  height: number;
}

type Drag =
  | { kind: "stroke"; op: AnnotationOperation }
  | { kind: "crop"; start: Point }
  | { kind: "marker"; op: StepOperation; offset: Point; point: Point; moved: boolean };

const TOOLS: { id: WorkbenchTool; key: string; Icon: typeof Hand }[] = [
  { id: "view", key: "select", Icon: Hand },
  { id: "crop", key: "crop", Icon: Crop },
  { id: "draw", key: "draw", Icon: Pencil },
  { id: "rectangle", key: "rectangle", Icon: Square },
  { id: "arrow", key: "arrow", Icon: ArrowUpRight },
  { id: "step", key: "step", Icon: ListOrdered },
];

const isStrokeTool = (tool: WorkbenchTool): tool is AnnotationKind => tool === "draw" || tool === "rectangle" || tool === "arrow";
const CROP_TINT = "rgba(0, 0, 0, 0.5)";
const CROP_EDGE = "#01d28e";

// The crop being dragged, in canvas pixels: the outside tinted, the edge and its corner handles
// kept at a constant size on screen.
function draw_crop_preview(context: CanvasRenderingContext2D, rect: Rect, zoom: number): void {
  const { width, height } = context.canvas;
  context.save();
  context.fillStyle = CROP_TINT;
  context.beginPath();
  context.rect(0, 0, width, height);
  context.rect(rect.x, rect.y, rect.width, rect.height);
  context.fill("evenodd");
  context.strokeStyle = CROP_EDGE;
  context.lineWidth = 2 / zoom;
  context.strokeRect(rect.x, rect.y, rect.width, rect.height);
  const handle = 10 / zoom;
  context.fillStyle = CROP_EDGE;
  for (const [x, y] of [
    [rect.x, rect.y],
    [rect.x + rect.width, rect.y],
    [rect.x, rect.y + rect.height],
    [rect.x + rect.width, rect.y + rect.height],
  ] as const) {
    context.fillRect(x - handle / 2, y - handle / 2, handle, handle);
  }
  context.restore();
}

function LabelledSlider({
  label,
  range,
  value,
  onChange,
  onCommit,
}: {
  label: string;
  range: { min: number; max: number; step: number };
  value: number;
  onChange: (value: number) => void;
  onCommit?: (value: number) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <span>{label}</span>
      <Slider
        className="w-36"
        min={range.min}
        max={range.max}
        step={range.step}
        value={[value]}
        aria-label={label}
        onValueChange={([next]) => next !== undefined && onChange(next)}
        onValueCommit={([next]) => next !== undefined && onCommit?.(next)}
      />
      <span dir="ltr" className="w-8 tabular-nums">
        {value}
      </span>
    </label>
  );
}

export function ImageWorkbenchView() {
  const { t } = useTranslation();
  const history = useRef(new MaskHistory<EditOperation[]>([], HISTORY_LIMIT));
  const [snapshot, setSnapshot] = useState(() => history.current.snapshot());
  const [source, setSource] = useState<Source | null>(null);
  const [tool, setToolState] = useState<WorkbenchTool>("view");
  const [color, setColor] = useState<string>(DEFAULT_COLOR);
  const [strokeWidth, setStrokeWidth] = useState<number>(STROKE_WIDTH.initial);
  const [markerSize, setMarkerSize] = useState<number>(MARKER_SIZE.initial);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [cropRect, setCropRect] = useState<Rect | null>(null);
  const [numberDraft, setNumberDraft] = useState<string | null>(null);
  // A list shown instead of the current one while a marker is moved or resized.
  const [draft, setDraft] = useState<EditOperation[] | null>(null);
  const [fontReady, setFontReady] = useState(false);
  const [renderedSize, setRenderedSize] = useState<{ width: number; height: number } | null>(null);
  const [exporting, setExporting] = useState(false);
  const [sending, setSending] = useState(false);
  const [sendOpen, setSendOpen] = useState(false);
  const [handoffFailed, setHandoffFailed] = useState(false);

  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const overlayRef = useRef<HTMLCanvasElement | null>(null);
  const drag = useRef<Drag | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const panZoom = usePanZoom({ leftButton: tool === "view" ? "pan" : "none" });
  const { setNaturalDimensions, resetView } = panZoom;
  const operations = snapshot.value;
  const shown = draft ?? operations;
  const size = renderedSize ?? (source ? { width: source.width, height: source.height } : { width: 0, height: 0 });
  const markers = useMemo(
    () => (source ? placed_markers({ width: source.width, height: source.height }, operations) : []),
    [source, operations],
  );
  const selected = markers.find((marker) => marker.op.id === selectedId) ?? null;
  const needsFont = shown.some((op) => op.type === "step");

  const geometry = useRef<GeometryCache | null>(null);
  geometry.current ??= new GeometryCache();
  const canvasContent = useRef<CanvasContent | null>(null);
  const renders = useRef(0);
  // The source and the pixels made from it released with the view, and when another source
  // replaces it.
  useEffect(
    () => () => {
      geometry.current?.release();
      source?.bitmap.close();
    },
    [source],
  );

  useEffect(() => {
    if (needsFont && !fontReady) void load_marker_font().then(() => mounted.current && setFontReady(true));
  }, [needsFont, fontReady]);

  // The render of the list shown, before the frame is painted; waits for the marker font
  // while a marker is to be drawn.
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !source || (needsFont && !fontReady)) return;
    render_edit(canvas, source.bitmap, shown, geometry.current ?? undefined, canvasContent);
    const overlay = overlayRef.current;
    if (overlay && (overlay.width !== canvas.width || overlay.height !== canvas.height)) {
      overlay.width = canvas.width;
      overlay.height = canvas.height;
    }
    const { width, height } = canvas;
    // Set only when the size changes, so that a render does not render the view again.
    setRenderedSize((current) => (current?.width === width && current.height === height ? current : { width, height }));
    setNaturalDimensions(width, height, false);
    // The count of renders, for whoever waits on one; written here rather than kept as state
    // for the same reason.
    renders.current += 1;
    canvas.dataset.rendered = String(renders.current);
  }, [source, shown, needsFont, fontReady, setNaturalDimensions]);

  // The part of the overlay drawn on since it was last cleared; clearing only that keeps a
  // pointer move from touching every pixel of a large image.
  const overlayDirty = useRef<Rect | null>(null);
  const clearOverlay = () => {
    const overlay = overlayRef.current;
    const dirty = overlayDirty.current;
    overlayDirty.current = null;
    if (overlay && dirty) context_2d(overlay).clearRect(dirty.x, dirty.y, dirty.width, dirty.height);
  };
  const drawOnOverlay = (bounds: Rect, draw: (context: CanvasRenderingContext2D) => void) => {
    const overlay = overlayRef.current;
    if (!overlay) return;
    clearOverlay();
    overlayDirty.current = bounds;
    draw(context_2d(overlay));
  };

  const cancelDrag = () => {
    drag.current = null;
    setDraft(null);
    clearOverlay();
  };

  const showSnapshot = (next: ReturnType<MaskHistory<EditOperation[]>["snapshot"]>) => {
    setSnapshot(next);
    setDraft(null);
  };
  const push = (list: EditOperation[]) => showSnapshot(history.current.push(list));
  const undo = () => {
    cancelDrag();
    showSnapshot(history.current.undo());
  };
  const redo = () => {
    cancelDrag();
    showSnapshot(history.current.redo());
  };

  const setTool = (next: WorkbenchTool) => {
    cancelDrag();
    setCropRect(null);
    setToolState(next);
  };

  const loadImage = async (file: File) => {
    let bitmap: ImageBitmap;
    try {
      bitmap = await createImageBitmap(file);
    } catch (error) {
      console.error("Failed to open workbench image", error);
      return;
    }
    if (!mounted.current) {
      bitmap.close();
      return;
    }
    cancelDrag();
    resetView();
    setCropRect(null);
    setSelectedId(null);
    typeNumber(null);
    setHandoffFailed(false);
    setRenderedSize(null);
    showSnapshot(history.current.reset([]));
    setSource({ bitmap, width: bitmap.width, height: bitmap.height });
  };

  const pointOf = (event: ReactPointerEvent): Point => clamp_point(panZoom.toNatural(event.clientX, event.clientY), size);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    panZoom.viewportProps.onPointerDown(event);
    if (event.button !== 0 || tool === "view" || !source) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const point = pointOf(event);
    if (tool === "crop") {
      drag.current = { kind: "crop", start: point };
      setCropRect({ ...point, width: 0, height: 0 });
      return;
    }
    if (isStrokeTool(tool)) {
      drag.current = { kind: "stroke", op: { type: "annotation", kind: tool, color, width: strokeWidth, points: [point] } };
      return;
    }
    const hit = marker_at(markers, point, panZoom.zoom);
    if (hit) {
      setSelectedId(hit.op.id);
      typeNumber(null);
      drag.current = {
        kind: "marker",
        op: hit.op,
        offset: { x: point.x - hit.point.x, y: point.y - hit.point.y },
        point: hit.point,
        moved: false,
      };
      return;
    }
    const marker: StepOperation = {
      type: "step",
      id: crypto.randomUUID(),
      value: next_marker_number(operations),
      point,
      size: markerSize,
      color,
    };
    push([...operations, marker]);
    setSelectedId(marker.id);
    typeNumber(null);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    panZoom.viewportProps.onPointerMove(event);
    const active = drag.current;
    if (!active) return;
    const point = pointOf(event);
    if (active.kind === "crop") {
      const rect = span_rect(active.start, point);
      setCropRect(rect);
      drawOnOverlay({ x: 0, y: 0, ...size }, (context) => draw_crop_preview(context, rect, panZoom.zoom));
      return;
    }
    if (active.kind === "stroke") {
      const { points } = active.op;
      active.op.points = active.op.kind === "draw" ? [...points, point] : [points[0]!, point];
      const stroke = active.op;
      drawOnOverlay(stroke_bounds(stroke), (context) => draw_annotation(context, stroke));
      return;
    }
    if (!active.moved) {
      active.moved = true;
      // Rendered once without the marker; from here on only the overlay follows the pointer.
      setDraft(operations.filter((op) => op !== active.op));
    }
    active.point = clamp_point({ x: point.x - active.offset.x, y: point.y - active.offset.y }, size);
    const marker = { ...active.op, point: active.point };
    const reach = marker.size / 2 + marker_style(marker.color, marker.size).outlineWidth + 2;
    drawOnOverlay(
      { x: marker.point.x - reach, y: marker.point.y - reach, width: 2 * reach, height: 2 * reach },
      (context) => draw_marker(context, marker),
    );
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    panZoom.viewportProps.onPointerUp(event);
    const active = drag.current;
    drag.current = null;
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    if (!active) return;
    if (active.kind === "crop") return;
    clearOverlay();
    if (active.kind === "stroke") {
      if (active.op.points.length > 1) push([...operations, active.op]);
      return;
    }
    if (active.moved) push([...operations.filter((op) => op !== active.op), { ...active.op, point: active.point }]);
  };

  // The crop rectangle stays on the overlay until it is applied or the tool changes.
  useEffect(() => {
    if (tool !== "crop" || !cropRect || drag.current) return;
    drawOnOverlay({ x: 0, y: 0, ...size }, (context) => draw_crop_preview(context, cropRect, panZoom.zoom));
  });

  const applyCrop = () => {
    if (!cropRect || !crop_applicable(cropRect, size)) return;
    clearOverlay();
    setCropRect(null);
    push([...operations, { type: "crop", rect: clamp_crop_rect(cropRect, size) }]);
  };
  const rotate = (direction: RotateDirection) => {
    cancelDrag();
    setCropRect(null);
    push([...operations, { type: "rotate", direction }]);
  };
  const deleteAll = () => {
    cancelDrag();
    setSelectedId(null);
    push([]);
  };

  const replaceSelected = (change: Partial<StepOperation>) => {
    if (!selected) return;
    push(operations.map((op) => (op === selected.op ? { ...selected.op, ...change } : op)));
  };
  const chooseColor = (next: string) => {
    setColor(next);
    if (tool === "step" && selected && selected.op.color !== next) replaceSelected({ color: next });
  };
  const changeMarkerSize = (next: number) => {
    setMarkerSize(next);
    if (selected) setDraft(operations.map((op) => (op === selected.op ? { ...selected.op, size: next } : op)));
  };
  const commitMarkerSize = (next: number) => {
    if (selected && selected.op.size !== next) replaceSelected({ size: next });
    else setDraft(null);
  };
  // The text typed since the field took the marker's number; read once, when the field is left.
  const typedNumber = useRef<string | null>(null);
  const typeNumber = (text: string | null) => {
    typedNumber.current = text;
    setNumberDraft(text);
  };
  const commitNumber = () => {
    const text = typedNumber.current;
    if (text === null || !selected) return;
    typeNumber(null);
    const value = read_marker_number(text, selected.op.value);
    if (value !== selected.op.value) replaceSelected({ value });
  };
  const removeSelected = () => {
    if (!selected) return;
    push(operations.filter((op) => op !== selected.op));
    setSelectedId(null);
  };

  // Undo and redo from the keyboard, but not in a field, under a dialog or with Alt.
  const keys = useRef({ undo, redo });
  keys.current = { undo, redo };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.altKey || !(event.ctrlKey || event.metaKey)) return;
      if (isInTextField(event.target) || isBlockedByDialog(canvasRef.current)) return;
      const key = event.key.toLowerCase();
      if (key === "z") {
        event.preventDefault();
        if (event.shiftKey) keys.current.redo();
        else keys.current.undo();
      } else if (key === "y") {
        event.preventDefault();
        keys.current.redo();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const exportPng = async () => {
    const canvas = canvasRef.current;
    if (!canvas || exporting) return;
    setExporting(true);
    try {
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
      if (!blob) throw new Error("PNG encode failed");
      await export_png_file(blob, `korvane-edit-${Date.now()}.png`);
    } catch (error) {
      console.error("Failed to export workbench image", error);
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  const onSendBusy = useCallback((busy: boolean) => setSending(busy), []);
  const onSendFailed = useCallback(() => {
    setSendOpen(false);
    setHandoffFailed(true);
  }, []);

  // Enter leaves the field: the number is read at once, and the blur that follows finds no
  // typed text left to read.
  const onNumberKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    commitNumber();
    event.currentTarget.blur();
  };

  const canApplyCrop = crop_applicable(cropRect, size);
  const swatches = (
    <div role="group" className="flex items-center gap-1.5">
      {MARKUP_COLORS.map((swatch) => (
        <button
          key={swatch}
          type="button"
          aria-label={t("imageWorkbench.color", { color: swatch })}
          aria-pressed={color === swatch}
          title={t("imageWorkbench.color", { color: swatch })}
          className={cn(
            "size-6 rounded-full border border-border ring-offset-2 ring-offset-background transition-shadow",
            color === swatch && "ring-2 ring-ring",
          )}
          style={{ backgroundColor: swatch }}
          onClick={() => chooseColor(swatch)}
        />
      ))}
    </div>
  );

  const secondBar = (() => {
    if (tool === "view") return <p className="text-sm text-muted-foreground">{t("imageWorkbench.panHint")}</p>;
    if (tool === "crop")
      return (
        <Button size="sm" disabled={!canApplyCrop} onClick={applyCrop}>
          <Crop aria-hidden />
          {t("imageWorkbench.applyCrop")}
        </Button>
      );
    if (isStrokeTool(tool))
      return (
        <>
          {swatches}
          <LabelledSlider label={t("imageWorkbench.strokeWidth")} range={STROKE_WIDTH} value={strokeWidth} onChange={setStrokeWidth} />
        </>
      );
    return (
      <>
        {swatches}
        <LabelledSlider
          label={t("imageWorkbench.stepSize")}
          range={MARKER_SIZE}
          value={markerSize}
          onChange={changeMarkerSize}
          onCommit={commitMarkerSize}
        />
        <label className="flex items-center gap-2 text-sm">
          <span>{t("imageWorkbench.stepNumber")}</span>
          <Input
            data-slot="marker-number"
            className="h-8 w-20"
            disabled={!selected}
            placeholder={String(next_marker_number(operations))}
            value={numberDraft ?? (selected ? String(selected.op.value) : "")}
            onChange={(event) => typeNumber(event.target.value)}
            onBlur={commitNumber}
            onKeyDown={onNumberKey}
          />
        </label>
        <Button size="sm" variant="outline" disabled={!selected} onClick={removeSelected}>
          <Trash2 aria-hidden />
          {t("imageWorkbench.removeStep")}
        </Button>
      </>
    );
  })();

  const cursor = tool === "view" ? panZoom.cursor : panZoom.isPanning ? "grabbing" : "crosshair";
  const { ref: viewportRef, ...viewportHandlers } = panZoom.viewportProps;

  return (
    <div data-slot="image-workbench" className="flex h-full min-h-0 flex-1 flex-col gap-3 p-4">
      <header className="flex flex-wrap items-end justify-between gap-3">
        <div className="flex flex-col gap-1">
          <h1 className="font-heading text-lg font-medium">{t("imageWorkbench.title")}</h1>
          <p className="text-sm text-muted-foreground">{t("imageWorkbench.description")}</p>
        </div>
        {source && (
          <div className="flex flex-wrap items-center gap-2">
            <Button variant="outline" size="sm" disabled={exporting} onClick={() => void exportPng()}>
              {exporting ? t("imageWorkbench.exporting") : t("imageWorkbench.export")}
            </Button>
            <Button size="sm" disabled={sending} onClick={() => setSendOpen(true)}>
              {sending ? t("imageWorkbench.sending") : t("imageWorkbench.sendTo")}
            </Button>
          </div>
        )}
      </header>
      {source ? (
        <>
          <div data-slot="workbench-toolbar" className="flex flex-wrap items-center gap-2">
            <div role="group" className="flex gap-1">
              {TOOLS.map(({ id, key, Icon }) => (
                <Button
                  key={id}
                  size="sm"
                  variant={tool === id ? "default" : "outline"}
                  aria-pressed={tool === id}
                  data-tool={id}
                  onClick={() => setTool(id)}
                >
                  <Icon aria-hidden />
                  {t(`imageWorkbench.tools.${key}`)}
                </Button>
              ))}
            </div>
            <div className="flex gap-1">
              <Button size="icon-sm" variant="outline" disabled={!snapshot.canUndo} aria-label={t("imageWorkbench.undo")} title={`${t("imageWorkbench.undo")} (Ctrl+Z)`} onClick={undo}>
                <Undo2 aria-hidden />
              </Button>
              <Button size="icon-sm" variant="outline" disabled={!snapshot.canRedo} aria-label={t("imageWorkbench.redo")} title={`${t("imageWorkbench.redo")} (Ctrl+Shift+Z)`} onClick={redo}>
                <Redo2 aria-hidden />
              </Button>
              <Button size="icon-sm" variant="outline" aria-label={t("imageWorkbench.rotateLeft")} title={t("imageWorkbench.rotateLeft")} onClick={() => rotate("counterclockwise")}>
                <RotateCcw aria-hidden />
              </Button>
              <Button size="icon-sm" variant="outline" aria-label={t("imageWorkbench.rotateRight")} title={t("imageWorkbench.rotateRight")} onClick={() => rotate("clockwise")}>
                <RotateCw aria-hidden />
              </Button>
            </div>
            <Button size="sm" variant="outline" disabled={!snapshot.canUndo} title={t("imageWorkbench.reset")} onClick={deleteAll}>
              <Trash2 aria-hidden />
              {t("imageWorkbench.deleteEdits")}
            </Button>
          </div>
          <div data-slot="workbench-tool-options" className="flex min-h-9 flex-wrap items-center gap-4">
            {secondBar}
          </div>
          <div
            ref={viewportRef}
            {...viewportHandlers}
            data-slot="workbench-viewport"
            dir="ltr"
            className="relative min-h-0 flex-1 touch-none overflow-hidden rounded-lg bg-neutral-950"
            style={{ cursor }}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={(event) => {
              panZoom.viewportProps.onPointerCancel(event);
              cancelDrag();
            }}
          >
            <div style={panZoom.contentStyle}>
              <canvas
                ref={canvasRef}
                data-slot="workbench-canvas"
                data-operations={operations.length}
                className="absolute inset-0 block size-full"
              />
              <canvas ref={overlayRef} aria-hidden className="pointer-events-none absolute inset-0 size-full" />
              {tool === "step" && selected && (
                <div
                  data-slot="selected-marker"
                  aria-hidden
                  className="pointer-events-none absolute rounded-full border-2 border-dashed border-white mix-blend-difference"
                  style={{
                    left: selected.point.x - selected.op.size / 2 - 6,
                    top: selected.point.y - selected.op.size / 2 - 6,
                    width: selected.op.size + 12,
                    height: selected.op.size + 12,
                  }}
                />
              )}
            </div>
            {handoffFailed && (
              <div role="alert" className="absolute inset-x-0 top-0 m-3 rounded-md bg-destructive px-3 py-2 text-sm text-white">
                {t("imageWorkbench.handoffFailed")}
              </div>
            )}
          </div>
          <footer className="flex flex-wrap items-center justify-between gap-3">
            <ImageDropZone
              label={t("imageWorkbench.replace")}
              isDefaultPasteTarget
              onFilesSelected={(files) => files[0] && void loadImage(files[0])}
              className="flex cursor-pointer items-center justify-center rounded-lg border border-dashed px-3 py-1.5 text-sm text-muted-foreground transition-colors hover:bg-muted"
            >
              {t("imageWorkbench.replace")}
            </ImageDropZone>
            <ZoomControls {...zoomControlsFor(panZoom)} onZoomTo={panZoom.zoomTo} />
            <span data-slot="workbench-size" dir="ltr" className="text-sm tabular-nums text-muted-foreground">
              {size.width} × {size.height}
            </span>
          </footer>
          {sendOpen && (
            <SendImageDialog
              source={source.bitmap}
              operations={operations}
              onClose={() => setSendOpen(false)}
              onBusy={onSendBusy}
              onFailed={onSendFailed}
              onSent={() => setHandoffFailed(false)}
            />
          )}
        </>
      ) : (
        <ImageDropZone
          label={t("imageWorkbench.open")}
          isDefaultPasteTarget
          onFilesSelected={(files) => files[0] && void loadImage(files[0])}
          className="flex min-h-0 flex-1 cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed text-center text-muted-foreground transition-colors hover:bg-muted/50"
        >
          <span className="text-base font-medium text-foreground">{t("imageWorkbench.open")}</span>
          <span className="text-sm">{t("imageWorkbench.dropHint")}</span>
        </ImageDropZone>
      )}
    </div>
  );
}
