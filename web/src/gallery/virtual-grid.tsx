// The gallery grid draws only the rows near its visible part: a folder of thousands of
// results would otherwise hold a tile, an image request and, for a video, a media pipeline
// for every file at once. Rows are square tiles of the column width, so every row has the
// same height and the rows to draw follow from the scroll position alone.

import { type ReactNode, type RefObject, useEffect, useState } from "react";

export const GRID_GAP_PX = 8;
const OVERSCAN_ROWS = 2;

export interface GridWindow {
  // Items [start, end) are drawn, `offset` pixels below the top of a `height` tall body.
  start: number;
  end: number;
  offset: number;
  height: number | null;
}

// Which items to draw for a scroll position. Without a measured size (the first render, or a
// page that does no layout) every item is drawn.
export function grid_window(count: number, columns: number, width: number, viewHeight: number, scrollTop: number): GridWindow {
  if (width <= 0 || viewHeight <= 0) return { start: 0, end: count, offset: 0, height: null };
  const rowHeight = (width - GRID_GAP_PX * (columns - 1)) / columns + GRID_GAP_PX;
  const rows = Math.ceil(count / columns);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS);
  const last = Math.min(rows, Math.ceil((scrollTop + viewHeight) / rowHeight) + OVERSCAN_ROWS);
  return {
    start: first * columns,
    end: Math.min(count, last * columns),
    offset: first * rowHeight,
    height: Math.max(0, rows * rowHeight - GRID_GAP_PX),
  };
}

// The scroll position and the content size of the scrolling element.
export function useScrollBox(ref: RefObject<HTMLElement | null>) {
  const [box, setBox] = useState({ top: 0, width: 0, height: 0 });
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const style = getComputedStyle(element);
      const padding = Number.parseFloat(style.paddingLeft || "0") + Number.parseFloat(style.paddingRight || "0");
      setBox({ top: element.scrollTop, width: element.clientWidth - padding, height: element.clientHeight });
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    element.addEventListener("scroll", measure, { passive: true });
    return () => {
      observer?.disconnect();
      element.removeEventListener("scroll", measure);
    };
  }, [ref]);
  return box;
}

// The same elements whether or not the size is known yet, so that the first measurement does
// not mount every tile afresh.
export function VirtualGrid({ window: w, className, children }: { window: GridWindow; className: string; children: ReactNode }) {
  return (
    <div style={{ height: w.height ?? undefined, position: "relative" }}>
      <div className={className} style={{ transform: w.offset > 0 ? `translateY(${w.offset}px)` : undefined }}>
        {children}
      </div>
    </div>
  );
}
