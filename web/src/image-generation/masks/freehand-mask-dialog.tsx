// The painter: a mask drawn over the base image with a brush, an eraser and filled polygons,
// with undo and redo over whole operation lists, optionally starting from a given mask. The
// mask canvas holds the black-and-white mask at the image's own size; the overlay canvas shows
// it tinted over the image.

import { Brush, Eraser, Hexagon, LoaderCircle, Redo2, Undo2 } from "lucide-react";
import { type PointerEvent as ReactPointerEvent, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Slider } from "@/components/ui/slider";
import { MaskHistory } from "@/lib/mask-history";
import { cn } from "@/lib/utils";
import {
  MIN_POLYGON_POINTS,
  PAINTER_HISTORY_LIMIT,
  type PainterOperation,
  canvas_has_paint,
  canvas_to_mask_file,
  close_imports,
  context_2d,
  draw_polygon_preview,
  draw_segment,
  load_initial_mask,
  make_canvas,
  replay,
} from "./mask-painter";
import { type Point, brush_diameter, client_to_canvas_point } from "./mask-pixels";

export interface NewMask {
  file: File;
  instructionText: string;
}

export interface FreehandMaskDialogProps {
  open: boolean;
  sourceFile: File | null;
  initialMaskFile?: File | null;
  initialInstruction?: string;
  remainingCapacity: number;
  onClose: () => void;
  onAddMask: (mask: NewMask) => void;
}

type Tool = "brush" | "eraser" | "polygon";
type Stroke = Extract<PainterOperation, { type: "stroke" }>;

const DEFAULT_SIZE = 28;

// Whether a key press belongs to a field rather than to the painter.
function in_editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

export function FreehandMaskDialog({
  open,
  sourceFile,
  initialMaskFile = null,
  initialInstruction = "",
  remainingCapacity,
  onClose,
  onAddMask,
}: FreehandMaskDialogProps) {
  const { t } = useTranslation();
  const [tool, setTool] = useState<Tool>("brush");
  const [size, setSize] = useState(DEFAULT_SIZE);
  const [instruction, setInstruction] = useState("");
  const [points, setPoints] = useState<Point[]>([]);
  const [hasPaint, setHasPaint] = useState(false);
  const [canUndo, setCanUndo] = useState(false);
  const [canRedo, setCanRedo] = useState(false);
  const [adding, setAdding] = useState(false);
  const [imageUrl, setImageUrl] = useState<string | null>(null);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  // Set once the history holds this opening's start, so that strokes are kept from then on.
  const [ready, setReady] = useState(false);

  const history = useRef(new MaskHistory<PainterOperation[]>([], PAINTER_HISTORY_LIMIT));
  const maskCanvas = useRef<HTMLCanvasElement | null>(null);
  const overlay = useRef<HTMLCanvasElement | null>(null);
  const preview = useRef<HTMLCanvasElement | null>(null);
  const stroke = useRef<Stroke | null>(null);

  // The current snapshot drawn afresh; the paint flag and the undo buttons follow it.
  const replayCurrent = useCallback(() => {
    const mask = maskCanvas.current;
    const shown = overlay.current;
    if (!mask || !shown) return;
    if (shown.width !== mask.width || shown.height !== mask.height) {
      shown.width = mask.width;
      shown.height = mask.height;
    }
    const snapshot = history.current.snapshot();
    setHasPaint(replay(mask, shown, snapshot.value));
    setCanUndo(snapshot.canUndo);
    setCanRedo(snapshot.canRedo);
  }, []);

  const reset = () => {
    setTool("brush");
    setInstruction("");
    setHasPaint(false);
    setPoints([]);
    stroke.current = null;
  };

  // Set-up for each opening and each new source, mask or instruction.
  useEffect(() => {
    if (!open || !sourceFile) return;
    let cancelled = false;
    let frame = 0;
    let imported: PainterOperation | null = null;
    const url = URL.createObjectURL(sourceFile);
    setImageUrl(url);
    setInstruction(initialInstruction);
    setPoints([]);
    (async () => {
      const bitmap = await createImageBitmap(sourceFile);
      const { width, height } = bitmap;
      bitmap.close();
      if (cancelled) return;
      maskCanvas.current = make_canvas(width, height);
      setNatural({ width, height });
      if (initialMaskFile) {
        imported = await load_initial_mask(initialMaskFile, width, height);
        if (cancelled) return;
      }
      frame = requestAnimationFrame(() => {
        if (cancelled) return;
        history.current.reset([]);
        if (imported) history.current.push([imported]);
        replayCurrent();
        setReady(true);
      });
    })().catch((error: unknown) => console.error("Failed to prepare mask editor", error));
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
      URL.revokeObjectURL(url);
      if (maskCanvas.current) {
        maskCanvas.current.width = 0;
        maskCanvas.current.height = 0;
        maskCanvas.current = null;
      }
      if (imported) close_imports([imported]);
      // The history is rebuilt at the next opening; until then it holds no closed bitmap.
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the ref holds one history for the dialog's life, never a node
      history.current.reset([]);
      setImageUrl(null);
      setNatural(null);
      setReady(false);
    };
  }, [open, sourceFile, initialMaskFile, initialInstruction, replayCurrent]);

  // The overlay canvas comes and goes with the image: a new one shows the snapshot at once.
  useEffect(() => {
    if (natural && imageUrl) replayCurrent();
  }, [natural, imageUrl, replayCurrent]);

  // The polygon in progress, drawn over the overlay.
  useEffect(() => {
    const canvas = preview.current;
    if (!canvas || !natural) return;
    if (canvas.width !== natural.width || canvas.height !== natural.height) {
      canvas.width = natural.width;
      canvas.height = natural.height;
    }
    const context = context_2d(canvas);
    context.clearRect(0, 0, canvas.width, canvas.height);
    draw_polygon_preview(context, points, Math.max(natural.width, natural.height));
  }, [points, natural]);

  const pushAndReplay = (operations: PainterOperation[]) => {
    history.current.push(operations);
    replayCurrent();
  };
  const current = () => history.current.snapshot().value;

  const undo = () => {
    history.current.undo();
    replayCurrent();
  };
  const redo = () => {
    history.current.redo();
    replayCurrent();
  };
  const completePolygon = () => {
    if (points.length < MIN_POLYGON_POINTS) return;
    pushAndReplay([...current(), { type: "polygon", points }]);
    setPoints([]);
  };
  const clear = () => {
    if (current().length > 0) pushAndReplay([]);
  };

  const pointOf = (event: ReactPointerEvent<HTMLCanvasElement>): Point | null => {
    const mask = maskCanvas.current;
    if (!mask) return null;
    return client_to_canvas_point(event.clientX, event.clientY, event.currentTarget.getBoundingClientRect(), mask.width, mask.height);
  };
  const onPointerDown = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (event.button !== 0 || !ready) return;
    const point = pointOf(event);
    const mask = maskCanvas.current;
    if (!point || !mask || !overlay.current) return;
    if (tool === "polygon") {
      setPoints((list) => [...list, point]);
      return;
    }
    event.currentTarget.setPointerCapture(event.pointerId);
    const diameter = brush_diameter(Math.max(mask.width, mask.height), size);
    stroke.current = { type: "stroke", tool, diameter, points: [point] };
    draw_segment(context_2d(mask), context_2d(overlay.current), tool, diameter, point, point);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const active = stroke.current;
    const mask = maskCanvas.current;
    if (!active || !mask || !overlay.current || !event.currentTarget.hasPointerCapture(event.pointerId)) return;
    const point = pointOf(event);
    if (!point) return;
    const previous = active.points[active.points.length - 1]!;
    active.points.push(point);
    draw_segment(context_2d(mask), context_2d(overlay.current), active.tool, active.diameter, previous, point);
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const active = stroke.current;
    stroke.current = null;
    if (active) pushAndReplay([...current(), active]);
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };
  const onPointerCancel = () => {
    stroke.current = null;
    replayCurrent();
  };

  // The painter's keys, while it is open; a field keeps its own keys, and Alt turns them off.
  const keyActions = useRef({ completePolygon, undo, redo, tool, points });
  keyActions.current = { completePolygon, undo, redo, tool, points };
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (in_editable(event.target) || event.altKey) return;
      const actions = keyActions.current;
      const key = event.key.toLowerCase();
      if (event.key === "Enter" && actions.tool === "polygon") {
        event.preventDefault();
        actions.completePolygon();
      } else if ((event.ctrlKey || event.metaKey) && key === "z") {
        event.preventDefault();
        if (event.shiftKey) actions.redo();
        else actions.undo();
      } else if ((event.ctrlKey || event.metaKey) && key === "y") {
        event.preventDefault();
        actions.redo();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open]);

  const close = () => {
    reset();
    onClose();
  };
  const trimmed = instruction.trim();
  const canAdd = hasPaint && trimmed !== "" && remainingCapacity > 0 && !adding;
  const add = async () => {
    const mask = maskCanvas.current;
    if (!mask || !canAdd) return;
    if (!canvas_has_paint(mask)) {
      setHasPaint(false);
      return;
    }
    setAdding(true);
    try {
      const file = await canvas_to_mask_file(mask);
      onAddMask({ file, instructionText: trimmed });
      reset();
      onClose();
    } catch (error) {
      console.error("Failed to encode the painted mask", error);
    } finally {
      setAdding(false);
    }
  };

  const chooseTool = (next: Tool) => {
    if (next !== "polygon") setPoints([]);
    setTool(next);
  };
  const tools: { id: Tool; label: string; Icon: typeof Brush }[] = [
    { id: "brush", label: t("freehandMask.brush"), Icon: Brush },
    { id: "eraser", label: t("freehandMask.eraser"), Icon: Eraser },
    { id: "polygon", label: t("freehandMask.polygon"), Icon: Hexagon },
  ];

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent
        data-slot="freehand-mask-dialog"
        className="flex max-h-[94vh] w-[96vw] max-w-[96vw] flex-col overflow-y-auto sm:max-w-[96vw]"
        onEscapeKeyDown={(event) => {
          // Escape first drops the polygon being placed; only then does it close the painter.
          if (points.length > 0 && !in_editable(event.target)) {
            event.preventDefault();
            setPoints([]);
          }
        }}
      >
        <DialogHeader>
          <DialogTitle>{t("freehandMask.title")}</DialogTitle>
          <DialogDescription>{t("freehandMask.description")}</DialogDescription>
        </DialogHeader>
        <div data-slot="painter-toolbar" className="flex flex-wrap items-center gap-2">
          <div role="group" className="flex gap-1">
            {tools.map(({ id, label, Icon }) => (
              <Button
                key={id}
                size="sm"
                variant={tool === id ? "default" : "outline"}
                aria-pressed={tool === id}
                data-tool={id}
                onClick={() => chooseTool(id)}
              >
                <Icon aria-hidden />
                {label}
              </Button>
            ))}
          </div>
          <Button size="icon-sm" variant="outline" disabled={!canUndo} data-slot="painter-undo" aria-label={t("freehandMask.undo")} title={`${t("freehandMask.undo")} (Ctrl+Z)`} onClick={undo}>
            <Undo2 aria-hidden />
          </Button>
          <Button size="icon-sm" variant="outline" disabled={!canRedo} data-slot="painter-redo" aria-label={t("freehandMask.redo")} title={`${t("freehandMask.redo")} (Ctrl+Shift+Z)`} onClick={redo}>
            <Redo2 aria-hidden />
          </Button>
          {tool === "polygon" ? (
            <>
              <span data-slot="polygon-points" className="text-xs text-muted-foreground tabular-nums">
                {t("freehandMask.polygonPoints", { count: points.length })}
              </span>
              <Button size="sm" variant="outline" disabled={points.length < MIN_POLYGON_POINTS} onClick={completePolygon}>
                {t("freehandMask.completePolygon")}
              </Button>
              <Button size="sm" variant="outline" disabled={points.length === 0} onClick={() => setPoints([])}>
                {t("freehandMask.cancelPolygon")}
              </Button>
            </>
          ) : (
            <label className="flex items-center gap-2 text-xs">
              <span>{t("freehandMask.size")}</span>
              <Slider
                className="w-32"
                min={1}
                max={100}
                step={1}
                value={[size]}
                aria-label={t("freehandMask.size")}
                onValueChange={([value]) => value !== undefined && setSize(value)}
              />
              <span dir="ltr" className="w-10 tabular-nums">
                {size}%
              </span>
            </label>
          )}
          <Button size="sm" variant="outline" disabled={!hasPaint} data-slot="painter-clear" onClick={clear}>
            {t("freehandMask.clear")}
          </Button>
        </div>
        <div dir="ltr" className="flex min-h-[16rem] items-center justify-center rounded-md bg-neutral-950 p-2">
          {imageUrl && (
            <div className="relative">
              <img src={imageUrl} alt="" draggable={false} className="block max-h-[58vh] max-w-full object-contain select-none" />
              <canvas
                ref={overlay}
                data-slot="painter-overlay"
                data-ready={ready ? "true" : undefined}
                className={cn("absolute inset-0 size-full cursor-crosshair touch-none")}
                onPointerDown={onPointerDown}
                onPointerMove={onPointerMove}
                onPointerUp={onPointerUp}
                onPointerCancel={onPointerCancel}
              />
              <canvas ref={preview} aria-hidden className="pointer-events-none absolute inset-0 size-full" />
            </div>
          )}
        </div>
        <Input
          data-slot="painter-instruction"
          value={instruction}
          placeholder={t("masksSection.instructionPlaceholder")}
          onChange={(event) => setInstruction(event.target.value)}
        />
        <DialogFooter>
          <Button variant="outline" onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!canAdd} data-slot="painter-add" onClick={() => void add()}>
            {adding && <LoaderCircle aria-hidden className="size-4 animate-spin" />}
            {adding ? t("autoDetectMaskDialog.adding") : t("freehandMask.add")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
