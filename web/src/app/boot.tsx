// The page serves both windows; the capture overlay is loaded with "?window=capture-overlay".

import { type ReactElement, StrictMode } from "react";
import { CaptureOverlay } from "@/capture";
import { DocumentDirectionProvider } from "@/components/ui/direction";
import { CAPTURE_OVERLAY_WINDOW, currentWindowLabel } from "@/platform/window";
import { App } from "./App";
import { ErrorBoundary } from "./error-boundary";

export const isCaptureOverlayWindow = currentWindowLabel() === CAPTURE_OVERLAY_WINDOW;

// Marks the overlay's document (its stylesheet rules make the page transparent) and returns
// the tree to render: the overlay's own root in its window, the application everywhere else.
export function bootInterface(): ReactElement {
  if (isCaptureOverlayWindow) document.documentElement.classList.add("capture-overlay-window");
  return (
    <StrictMode>
      <ErrorBoundary>
        <DocumentDirectionProvider>{isCaptureOverlayWindow ? <CaptureOverlay /> : <App />}</DocumentDirectionProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
