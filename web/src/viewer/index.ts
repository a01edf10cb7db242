export { type PanZoom, type UsePanZoomOptions, usePanZoom } from "./use-pan-zoom";
export { ZoomControls, zoomControlsFor } from "./zoom-controls";
