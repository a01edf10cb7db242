// What the overlay does with a finished drag: take itself off the screen, copy the region,
// hand the image to the main window and close, whatever fails on the way.

import { capture_region_global } from "@/platform/commands";
import { emitTo } from "@/platform/events";
import { CAPTURE_OVERLAY_WINDOW, MAIN_WINDOW, closeWindow, hideWindow, outerPosition } from "@/platform/window";
import { CAPTURE_COMPLETED_EVENT } from "./capture-events";
import { type Selection, readPixelRatio, toDesktopRect } from "./geometry";
import { pngDataUrl } from "./png-data-url";

// Time for the hidden overlay to leave the screen before the screen is copied.
export const HIDE_SETTLE_MS = 300;

export const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Never rejects: a failure closes the overlay without telling the main window.
export async function captureSelection(selection: Selection, wait: (ms: number) => Promise<void> = delay): Promise<void> {
  try {
    const origin = await outerPosition(CAPTURE_OVERLAY_WINDOW);
    const rect = toDesktopRect(selection, origin, readPixelRatio());
    await hideWindow(CAPTURE_OVERLAY_WINDOW);
    await wait(HIDE_SETTLE_MS);
    const image = await capture_region_global(rect);
    await emitTo(MAIN_WINDOW, CAPTURE_COMPLETED_EVENT, { dataUrl: pngDataUrl(image) });
  } catch (error) {
    console.error("Region capture failed", error);
  } finally {
    await closeWindow(CAPTURE_OVERLAY_WINDOW).catch(() => undefined);
  }
}
