// The schematic guide over the base image while the camera-angle control is in force: where
// the camera stands on its orbit around the subject and what it frames. Dragging over it
// changes orbit and elevation.

import { type PointerEvent as ReactPointerEvent, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { CameraMetadata } from "@/generation";
import { usePricingModels } from "@/pricing";
import { useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import { image_model_info } from "../models";
import {
  GUIDE_FRAME_CENTRE,
  GUIDE_HEIGHT,
  GUIDE_ORBIT_CENTRE,
  GUIDE_ORBIT_RADII,
  GUIDE_SUBJECT,
  GUIDE_WIDTH,
  camera_for_model,
  camera_in_force,
  guide_drag,
  guide_geometry,
  is_stepped_camera_model,
  useCameraAngleStore,
} from "./camera-angle";

export interface CameraGuideOverlayProps {
  camera: CameraMetadata;
  stepped: boolean;
  generating: boolean;
}

const BRAND = "rgb(1, 210, 142)";

export function CameraGuideOverlay({ camera, stepped, generating }: CameraGuideOverlayProps) {
  const { t } = useTranslation();
  const press = useRef<{ pointerId: number; x: number; y: number; orbit: number; elevation: number; scale: number } | null>(null);
  const { marker, frame, layers } = guide_geometry(camera);

  const onPointerDown = (event: ReactPointerEvent<SVGSVGElement>) => {
    if (generating || event.button !== 0) return;
    const rect = event.currentTarget.getBoundingClientRect();
    // Pointer pixels in guide pixels: the drawing is fitted into the element.
    const scale = Math.min(rect.width / GUIDE_WIDTH, rect.height / GUIDE_HEIGHT) || 1;
    const { orbit, elevation } = useCameraAngleStore.getState().controls;
    press.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, orbit, elevation, scale };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent<SVGSVGElement>) => {
    const start = press.current;
    if (!start || start.pointerId !== event.pointerId) return;
    const moved = guide_drag(start, (event.clientX - start.x) / start.scale, (event.clientY - start.y) / start.scale);
    const store = useCameraAngleStore.getState();
    store.update("orbit", moved.orbit);
    store.update("elevation", moved.elevation);
  };
  const onPointerUp = (event: ReactPointerEvent<SVGSVGElement>) => {
    press.current = null;
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  return (
    <div data-slot="camera-guide" dir="ltr" className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center bg-black/45">
      <svg
        viewBox={`0 0 ${GUIDE_WIDTH} ${GUIDE_HEIGHT}`}
        preserveAspectRatio="xMidYMid meet"
        className="pointer-events-auto size-full cursor-grab touch-none select-none active:cursor-grabbing"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      >
        <text x={24} y={36} fill="white" fontSize={18} fontWeight={600}>
          {stepped ? t("camera.guideOnly") : t("camera.relativeGuide")}
        </text>
        <text data-slot="camera-guide-values" x={GUIDE_WIDTH - 24} y={36} fill="white" fontSize={18} textAnchor="end" direction="ltr" unicodeBidi="bidi-override">
          {/* Laid out left to right in its written order, also on a right-to-left page. */}
          {`${camera.orbit}° / ${camera.elevation}° / ${camera.distance}×`}
        </text>
        <ellipse
          cx={GUIDE_ORBIT_CENTRE.x}
          cy={GUIDE_ORBIT_CENTRE.y}
          rx={GUIDE_ORBIT_RADII.x}
          ry={GUIDE_ORBIT_RADII.y}
          fill="none"
          stroke="white"
          strokeOpacity={0.6}
          strokeWidth={2}
          strokeDasharray="8 8"
        />
        {layers.map(({ scale, opacity }) => (
          <rect
            key={scale}
            data-slot="camera-frame"
            x={frame.cx - (frame.width * scale) / 2}
            y={frame.cy - (frame.height * scale) / 2}
            width={frame.width * scale}
            height={frame.height * scale}
            transform={`rotate(${frame.roll} ${frame.cx} ${frame.cy})`}
            fill="none"
            stroke={BRAND}
            strokeWidth={2.5}
            opacity={opacity}
          />
        ))}
        {!stepped && <circle data-slot="camera-subject" cx={GUIDE_SUBJECT.x} cy={GUIDE_SUBJECT.y} r={7} fill="white" />}
        <line
          x1={marker.x}
          y1={marker.y}
          x2={GUIDE_FRAME_CENTRE.x}
          y2={GUIDE_FRAME_CENTRE.y}
          stroke={BRAND}
          strokeWidth={2}
          strokeDasharray="6 6"
        />
        <circle data-slot="camera-marker" cx={marker.x} cy={marker.y} r={12} fill={BRAND} stroke="white" strokeWidth={3} />
        <text x={GUIDE_WIDTH / 2} y={GUIDE_HEIGHT - 20} fill="white" fontSize={16} textAnchor="middle">
          {t("camera.drag")}
        </text>
      </svg>
    </div>
  );
}

// The guide where the viewer shows the base image and the control is in force with its guide on.
export function CameraGuideLayer() {
  const models = usePricingModels();
  const modelId = useImageGenerationStore((s) => s.selectedModelId);
  const generating = useImageGenerationStore((s) => s.status === "generating");
  const showsBase = useImageWorkspaceStore((s) => s.originalImage !== null && s.mode === "original");
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const { enabled, showGuide, controls } = useCameraAngleStore();
  const model = image_model_info(models, modelId);
  if (!showsBase || !showGuide || !camera_in_force(enabled, hasBase, model.maxTotalReferences)) return null;
  return <CameraGuideOverlay camera={camera_for_model(controls, model.id)} stepped={is_stepped_camera_model(model.id)} generating={generating} />;
}
