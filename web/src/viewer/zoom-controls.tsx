// The row of zoom controls under a pan and zoom view.

import { Maximize2Icon, MinusIcon, PlusIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { IconHint } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { ZOOM_LEVELS } from "./pan-zoom-math";
import type { PanZoom } from "./use-pan-zoom";

export interface ZoomControlsProps {
  zoom: number;
  isAtFit: boolean;
  isAt100: boolean;
  onZoomIn: () => void;
  onZoomOut: () => void;
  onFit: () => void;
  onActualSize: () => void;
  onZoomTo?: (zoom: number) => void;
  className?: string;
}

export const zoomPercent = (zoom: number) => `${Math.round(zoom * 100)}%`;

// The controls' props for a pan and zoom view's state.
export function zoomControlsFor(panZoom: PanZoom): ZoomControlsProps {
  return {
    zoom: panZoom.zoom,
    isAtFit: panZoom.isAtFit,
    isAt100: panZoom.isAt100,
    onZoomIn: panZoom.zoomIn,
    onZoomOut: panZoom.zoomOut,
    onFit: () => panZoom.fitToViewport(),
    onActualSize: panZoom.zoomTo100,
  };
}

export function ZoomControls({
  zoom,
  isAtFit,
  isAt100,
  onZoomIn,
  onZoomOut,
  onFit,
  onActualSize,
  onZoomTo,
  className,
}: ZoomControlsProps) {
  const { t } = useTranslation();
  const percent = zoomPercent(zoom);
  return (
    <div data-slot="zoom-controls" className={cn("flex items-center gap-1.5", className)}>
      <IconHint label={t("zoomControls.zoomOut")}>
        <Button variant="outline" size="icon-sm" aria-label={t("zoomControls.zoomOut")} onClick={onZoomOut}>
          <MinusIcon />
        </Button>
      </IconHint>
      {onZoomTo ? (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm" className="w-16 tabular-nums" aria-label={t("zoomControls.zoomLevel")}>
              {percent}
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="center" className="min-w-28">
            <DropdownMenuItem onSelect={onFit}>{t("zoomControls.fitToWindow")}</DropdownMenuItem>
            <DropdownMenuSeparator />
            {ZOOM_LEVELS.map((level) => (
              <DropdownMenuItem key={level} onSelect={() => onZoomTo(level)}>
                {zoomPercent(level)}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      ) : (
        <span data-slot="zoom-level" className="w-16 text-center text-sm tabular-nums">
          {percent}
        </span>
      )}
      <IconHint label={t("zoomControls.zoomIn")}>
        <Button variant="outline" size="icon-sm" aria-label={t("zoomControls.zoomIn")} onClick={onZoomIn}>
          <PlusIcon />
        </Button>
      </IconHint>
      <Button
        variant="outline"
        size="sm"
        aria-label={t("zoomControls.fitToWindow")}
        title={t("zoomControls.fitToWindow")}
        disabled={isAtFit}
        onClick={onFit}
      >
        <Maximize2Icon />
      </Button>
      <Button variant="outline" size="sm" title={t("zoomControls.actualSize")} disabled={isAt100} onClick={onActualSize}>
        100%
      </Button>
    </div>
  );
}
