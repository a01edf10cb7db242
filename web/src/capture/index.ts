export { CaptureOverlay } from "./capture-overlay";
export { useCaptureCompletedListener } from "./completed-listener";
export { openCaptureOverlay } from "./open-overlay";
export { usePendingCaptureStore } from "./pending-capture-store";
export { useRegionCaptureHotkey } from "./region-hotkey";
