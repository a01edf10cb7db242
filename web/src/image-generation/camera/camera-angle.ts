// The camera-angle control's state and rules: the six controls (not kept across restarts),
// how they become the camera object a job carries for a given model, when the control is in
// force, and the geometry of the guide drawn over the base image.

import { create } from "zustand";
import type { CameraMetadata } from "@/generation";
import { link_camera_controls_reset } from "../image-generation-store";
import { STEPPED_CAMERA_MODEL_ID } from "../models";

export type CameraAxis = keyof CameraMetadata;
export type CameraControls = Record<CameraAxis, number>;

export const CAMERA_AXES: readonly CameraAxis[] = ["orbit", "elevation", "distance", "pan", "tilt", "roll"];

// The models offered under "Recommended models", the stepped one first.
export const CAMERA_MODEL_IDS: readonly string[] = [
  STEPPED_CAMERA_MODEL_ID,
  "openai/gpt-image-2.5-sunburst",
  "bytedance/seedream-5-pro",
  "google/nano-banana-2",
  "google/nano-banana-pro",
  "gemini-3.1-flash-image",
  "gemini-3-pro-image",
];

export const INITIAL_CAMERA_CONTROLS: Readonly<CameraControls> = Object.freeze({
  orbit: 0,
  elevation: 0,
  distance: 1,
  pan: 0,
  tilt: 0,
  roll: 0,
});

export const CAMERA_RANGES: Readonly<Record<CameraAxis, { min: number; max: number }>> = {
  orbit: { min: 0, max: 315 },
  elevation: { min: -30, max: 60 },
  distance: { min: 0.6, max: 1.8 },
  pan: { min: -45, max: 45 },
  tilt: { min: -45, max: 45 },
  roll: { min: -45, max: 45 },
};

export const STEPPED_ORBITS: readonly number[] = [0, 45, 90, 135, 180, 225, 270, 315];
export const STEPPED_ELEVATIONS: readonly number[] = [-30, 0, 30, 60];
export const STEPPED_DISTANCES: readonly number[] = [0.6, 1, 1.8];

export interface CameraAngleState {
  enabled: boolean;
  showGuide: boolean;
  controls: CameraControls;
  setEnabled: (enabled: boolean) => void;
  setShowGuide: (showGuide: boolean) => void;
  update: (axis: CameraAxis, value: number) => void;
  resetControls: () => void;
  reset: () => void;
}

export const useCameraAngleStore = create<CameraAngleState>()((set) => ({
  enabled: false,
  showGuide: true,
  controls: { ...INITIAL_CAMERA_CONTROLS },
  setEnabled: (enabled) => set({ enabled }),
  setShowGuide: (showGuide) => set({ showGuide }),
  update: (axis, value) => set((s) => ({ controls: { ...s.controls, [axis]: value } })),
  resetControls: () => set({ controls: { ...INITIAL_CAMERA_CONTROLS } }),
  reset: () => set({ enabled: false, showGuide: true, controls: { ...INITIAL_CAMERA_CONTROLS } }),
}));

// Switching the model to or from the stepped one starts the controls afresh.
link_camera_controls_reset(() => useCameraAngleStore.getState().resetControls());

const isNumber = (value: unknown): value is number => typeof value === "number" && !Number.isNaN(value);

function clampAxis(axis: CameraAxis, value: unknown): number {
  const fallback = axis === "distance" ? 1 : 0;
  if (!isNumber(value)) return fallback;
  const { min, max } = CAMERA_RANGES[axis];
  return Math.min(max, Math.max(min, value));
}

// The nearest step; a value midway between two goes to the earlier one.
export function nearest_step(value: number, steps: readonly number[]): number {
  let best = steps[0]!;
  let bestDistance = Math.abs(value - best);
  for (const step of steps.slice(1)) {
    const distance = Math.abs(value - step);
    if (distance < bestDistance - 1e-9) {
      best = step;
      bestDistance = distance;
    }
  }
  return best;
}

export function is_stepped_camera_model(modelId: string): boolean {
  return modelId === STEPPED_CAMERA_MODEL_ID;
}

// The camera object a job carries: every value inside its range, orbit and elevation whole
// degrees, and for the stepped model the nearest of its steps with no pan, tilt or roll.
export function camera_for_model(controls: Readonly<Partial<Record<CameraAxis, unknown>>>, modelId: string): CameraMetadata {
  const orbit = Math.round(clampAxis("orbit", controls.orbit));
  const elevation = Math.round(clampAxis("elevation", controls.elevation));
  const distance = clampAxis("distance", controls.distance);
  if (is_stepped_camera_model(modelId)) {
    return {
      orbit: nearest_step(orbit, STEPPED_ORBITS),
      elevation: nearest_step(elevation, STEPPED_ELEVATIONS),
      distance: nearest_step(distance, STEPPED_DISTANCES),
      pan: 0,
      tilt: 0,
      roll: 0,
    };
  }
  return {
    orbit,
    elevation,
    distance,
    pan: clampAxis("pan", controls.pan),
    tilt: clampAxis("tilt", controls.tilt),
    roll: clampAxis("roll", controls.roll),
  };
}

export function camera_in_force(enabled: boolean, hasBaseImage: boolean, maxTotalReferences: number): boolean {
  return enabled && hasBaseImage && maxTotalReferences > 0;
}

// The guide's drawing, in its 800 × 500 frame.
export const GUIDE_WIDTH = 800;
export const GUIDE_HEIGHT = 500;
export const GUIDE_ORBIT_CENTRE = { x: 400, y: 270 } as const;
export const GUIDE_ORBIT_RADII = { x: 210, y: 75 } as const;
export const GUIDE_FRAME_CENTRE = { x: 400, y: 250 } as const;
export const GUIDE_SUBJECT = { x: 400, y: 345 } as const;
export const GUIDE_FRAME_SCALES: readonly number[] = [1, 1.08, 1.16];

export interface GuideGeometry {
  marker: { x: number; y: number };
  frame: { cx: number; cy: number; width: number; height: number; roll: number };
  layers: { scale: number; opacity: number }[];
}

const radians = (degrees: number) => (degrees * Math.PI) / 180;

export function guide_geometry(camera: CameraMetadata): GuideGeometry {
  const orbit = radians(camera.orbit);
  return {
    marker: {
      x: GUIDE_ORBIT_CENTRE.x + GUIDE_ORBIT_RADII.x * Math.sin(orbit),
      y: GUIDE_ORBIT_CENTRE.y + GUIDE_ORBIT_RADII.y * Math.cos(orbit) - 1.5 * camera.elevation,
    },
    frame: {
      cx: GUIDE_FRAME_CENTRE.x + 2 * camera.pan,
      cy: GUIDE_FRAME_CENTRE.y - 2 * camera.tilt,
      width: 260 / camera.distance,
      height: 170 / camera.distance,
      roll: camera.roll,
    },
    layers: GUIDE_FRAME_SCALES.map((scale) => ({ scale, opacity: 1 - 4 * (scale - 1) })),
  };
}

// Orbit and elevation after a drag of (dx, dy) guide pixels from the values at the press.
export function guide_drag(press: Pick<CameraControls, "orbit" | "elevation">, dx: number, dy: number): Pick<CameraControls, "orbit" | "elevation"> {
  return {
    orbit: clampAxis("orbit", press.orbit + 0.6 * dx),
    elevation: clampAxis("elevation", press.elevation - 0.3 * dy),
  };
}

// The camera a job carries now, or null when the control is not in force.
export function job_camera(modelId: string, maxTotalReferences: number, hasBaseImage: boolean): CameraMetadata | null {
  const { enabled, controls } = useCameraAngleStore.getState();
  return camera_in_force(enabled, hasBaseImage, maxTotalReferences) ? camera_for_model(controls, modelId) : null;
}

export function useCameraInForce(maxTotalReferences: number, hasBaseImage: boolean): boolean {
  const enabled = useCameraAngleStore((s) => s.enabled);
  return camera_in_force(enabled, hasBaseImage, maxTotalReferences);
}
