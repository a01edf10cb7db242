// The page serves both windows; the capture overlay is loaded with "?window=capture-overlay".

import { type ReactElement, StrictMode } from "react";
import { CAPTURE_OVERLAY_WINDOW, currentWindowLabel } from "@/platform/window";
import { App } from "./App";
import { DocumentDirectionProvider } from "./direction";
import { ErrorBoundary } from "./error-boundary";

export const isCaptureOverlayWindow = currentWindowLabel() === CAPTURE_OVERLAY_WINDOW;

// Marks the overlay's document (its stylesheet rules make the page transparent) and returns
// the tree to render. The overlay's own root comes with the region capture; until then its
// window draws nothing.
export function bootInterface(): ReactElement {
  if (isCaptureOverlayWindow) document.documentElement.classList.add("capture-overlay-window");
  return (
    <StrictMode>
      <ErrorBoundary>
        <DocumentDirectionProvider>{isCaptureOverlayWindow ? null : <App />}</DocumentDirectionProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
