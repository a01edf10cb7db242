// The page serves both windows; the capture overlay is loaded with "?window=capture-overlay".

import { type ReactElement, type ReactNode, StrictMode, useEffect } from "react";
import { CaptureOverlay } from "@/capture";
import { DocumentDirectionProvider } from "@/components/ui/direction";
import { CAPTURE_OVERLAY_WINDOW, currentWindowLabel } from "@/platform/window";
import { App } from "./App";
import { ErrorBoundary } from "./error-boundary";

export const isCaptureOverlayWindow = currentWindowLabel() === CAPTURE_OVERLAY_WINDOW;

// Set on the html element once the window's root is in the document, after the effects of its
// first render have run: what the end-to-end tests wait for before they read the page.
export const MOUNTED_ATTRIBUTE = "data-interface-mounted";

// An ancestor's effects run after those of everything below it, and only once the tree below
// has been committed (a root that is still suspended commits nothing).
function MountedMark({ children }: { children: ReactNode }) {
  useEffect(() => {
    document.documentElement.setAttribute(MOUNTED_ATTRIBUTE, "");
  }, []);
  return children;
}

// Marks the overlay's document (its stylesheet rules make the page transparent) and returns
// the tree to render: the overlay's own root in its window, the application everywhere else.
export function bootInterface(): ReactElement {
  if (isCaptureOverlayWindow) document.documentElement.classList.add("capture-overlay-window");
  return (
    <StrictMode>
      <ErrorBoundary>
        <DocumentDirectionProvider>
          <MountedMark>{isCaptureOverlayWindow ? <CaptureOverlay /> : <App />}</MountedMark>
        </DocumentDirectionProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
