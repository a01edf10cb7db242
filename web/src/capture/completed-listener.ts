// The main window takes each captured region into the pending-capture store.

import { CAPTURE_OVERLAY_WINDOW, MAIN_WINDOW } from "@/platform/window";
import { CAPTURE_COMPLETED_EVENT, imageFrom } from "./capture-events";
import { usePendingCaptureStore } from "./pending-capture-store";
import { useAppEvent } from "./use-app-event";

// Only the overlay's page may hand over a capture, and only as a PNG data URL: the picker
// shows the URL as an image and saves its bytes.
export function useCaptureCompletedListener(): void {
  useAppEvent<unknown>(
    CAPTURE_COMPLETED_EVENT,
    (event) => {
      const dataUrl = imageFrom(event, CAPTURE_OVERLAY_WINDOW);
      if (dataUrl !== null) usePendingCaptureStore.getState().setPendingCapture(dataUrl);
    },
    { target: MAIN_WINDOW },
  );
}
