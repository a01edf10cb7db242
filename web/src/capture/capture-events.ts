// Events between the main window and the capture overlay.

import type { AppEvent } from "@/platform/events";
import { isPngDataUrl } from "./png-data-url";

// Overlay → main: { dataUrl } of the captured region.
export const CAPTURE_COMPLETED_EVENT = "capture:completed";
// Native → main, no payload: the region-capture hotkey was pressed.
export const REGION_CAPTURE_HOTKEY_EVENT = "hotkey:region-capture";
// Overlay → main, no payload: the overlay listens for its background now.
export const OVERLAY_READY_EVENT = "capture-overlay:ready";
// Main → overlay: { dataUrl } of the desktop as it was just before the overlay opened.
export const OVERLAY_BACKGROUND_EVENT = "capture-overlay:background";

// The image of an event that carries { dataUrl }, when the event comes from the window
// `source` and the image is a PNG data URL; null for anything else.
export function imageFrom(event: AppEvent<unknown>, source: string): string | null {
  if (event.source !== source) return null;
  const { payload } = event;
  if (typeof payload !== "object" || payload === null) return null;
  const dataUrl = (payload as { dataUrl?: unknown }).dataUrl;
  return isPngDataUrl(dataUrl) ? dataUrl : null;
}
