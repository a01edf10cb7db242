export { type PanZoom, type UsePanZoomOptions, usePanZoom } from "./use-pan-zoom";
export { ZoomControls } from "./zoom-controls";
