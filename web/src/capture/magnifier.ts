// The magnifier's feed: a small capture around the pointer, at most one request per interval.
// Answers may come back out of order; only the answer to the latest request is shown.

import { capture_region_global } from "@/platform/commands";
import { type DesktopRect, MAGNIFIER_INTERVAL_MS, type Point, magnifiedRegion, toDesktopPoint } from "./geometry";
import { pngDataUrl } from "./png-data-url";

export interface MagnifierView {
  cssX: number;
  cssY: number;
  dataUrl: string;
  globalX: number;
  globalY: number;
}

export interface MagnifierFeedOptions {
  ratio: number;
  show: (view: MagnifierView) => void;
  capture?: (rect: DesktopRect) => Promise<string>;
  now?: () => number;
}

export class MagnifierFeed {
  private origin: Point | null = null;
  private lastRequestAt = 0;
  private requests = 0;
  private readonly ratio: number;
  private readonly show: (view: MagnifierView) => void;
  private readonly capture: (rect: DesktopRect) => Promise<string>;
  private readonly now: () => number;

  constructor(options: MagnifierFeedOptions) {
    this.ratio = options.ratio;
    this.show = options.show;
    this.capture = options.capture ?? capture_region_global;
    this.now = options.now ?? (() => performance.now());
  }

  // The overlay's physical origin; nothing is requested before it is known.
  setOrigin(origin: Point): void {
    this.origin = origin;
  }

  update(cssX: number, cssY: number): void {
    if (this.origin === null) return;
    const now = this.now();
    if (now - this.lastRequestAt < MAGNIFIER_INTERVAL_MS) return;
    this.lastRequestAt = now;
    const global = toDesktopPoint({ x: cssX, y: cssY }, this.origin, this.ratio);
    const request = ++this.requests;
    this.capture(magnifiedRegion(global)).then(
      (image) => {
        if (request !== this.requests) return;
        this.show({ cssX, cssY, dataUrl: pngDataUrl(image), globalX: global.x, globalY: global.y });
      },
      // A failed capture keeps the previous image.
      () => undefined,
    );
  }

  // No more requests, and answers still on their way are dropped.
  stop(): void {
    this.origin = null;
    this.requests++;
  }
}
