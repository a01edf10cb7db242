// Opens the region-capture overlay from the main window: one window over the whole desktop,
// created hidden and shown once it covers the desktop's bounds.
//
// Without a compositing manager a transparent window shows no desktop behind it, so the
// desktop is copied just before the overlay opens and handed to the overlay as its
// background; over a compositor the copy looks the same as the desktop seen through it.

import { capture_region_global, get_virtual_desktop_bounds } from "@/platform/commands";
import { emitTo, listen } from "@/platform/events";
import {
  CAPTURE_OVERLAY_WINDOW,
  MAIN_WINDOW,
  type WebviewWindowOptions,
  createWebviewWindow,
  getAllWindows,
  setFocus,
  setPosition,
  setSize,
  showWindow,
} from "@/platform/window";
import { OVERLAY_BACKGROUND_EVENT, OVERLAY_READY_EVENT } from "./capture-events";
import { pngDataUrl } from "./png-data-url";

export const CAPTURE_OVERLAY_OPTIONS: Readonly<WebviewWindowOptions> = Object.freeze({
  label: CAPTURE_OVERLAY_WINDOW,
  url: "index.html?window=capture-overlay",
  decorations: false,
  transparent: true,
  alwaysOnTop: true,
  skipTaskbar: true,
  resizable: false,
  shadow: false,
  focus: true,
  visible: false,
});

// Answers the next overlay that asks for its background, once; a newer opening replaces it.
let stopServing: (() => void) | null = null;

async function serveBackground(dataUrl: string): Promise<() => void> {
  stopServing?.();
  let unlisten: (() => void) | null = null;
  const stop = () => {
    unlisten?.();
    unlisten = null;
    if (stopServing === stop) stopServing = null;
  };
  unlisten = await listen(
    OVERLAY_READY_EVENT,
    (event) => {
      if (event.source !== CAPTURE_OVERLAY_WINDOW) return;
      stop();
      emitTo(CAPTURE_OVERLAY_WINDOW, OVERLAY_BACKGROUND_EVENT, { dataUrl }).catch(() => undefined);
    },
    { target: MAIN_WINDOW },
  );
  stopServing = stop;
  return stop;
}

// Completes once the overlay is shown, or focused when it is open already; fails with the
// first failing step's error.
export async function openCaptureOverlay(): Promise<void> {
  const bounds = await get_virtual_desktop_bounds();
  if ((await getAllWindows()).includes(CAPTURE_OVERLAY_WINDOW)) {
    await setFocus(CAPTURE_OVERLAY_WINDOW);
    return;
  }
  // The overlay still works over a compositor without its background.
  const background = await capture_region_global(bounds).then(pngDataUrl, () => null);
  const stop = background === null ? null : await serveBackground(background).catch(() => null);
  try {
    await createWebviewWindow(CAPTURE_OVERLAY_OPTIONS);
  } catch (error) {
    stop?.();
    throw error;
  }
  await setPosition(CAPTURE_OVERLAY_WINDOW, { x: bounds.x, y: bounds.y });
  await setSize(CAPTURE_OVERLAY_WINDOW, { width: bounds.width, height: bounds.height });
  await showWindow(CAPTURE_OVERLAY_WINDOW);
}
