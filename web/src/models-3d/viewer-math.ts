// The viewer's camera rules and the keyboard gate of its viewport, kept free of WebGL so
// they can be checked on their own.

export type ViewId = "perspective" | "orthographic" | "top" | "bottom" | "front" | "back" | "left" | "right";

export interface ViewDefinition {
  id: ViewId;
  label: string;
  key: string;
}

// Labels and keys are not translated.
export const VIEWS: readonly ViewDefinition[] = [
  { id: "perspective", label: "Perspective", key: "P" },
  { id: "orthographic", label: "Orthographic", key: "U" },
  { id: "top", label: "Top", key: "T" },
  { id: "bottom", label: "Bottom", key: "B" },
  { id: "front", label: "Front", key: "F" },
  { id: "back", label: "Back", key: "K" },
  { id: "left", label: "Left", key: "L" },
  { id: "right", label: "Right", key: "R" },
];

export const FIT_KEY = "Z";

export type Vec3 = [number, number, number];

const FIXED_DIRECTIONS: Partial<Record<ViewId, Vec3>> = {
  front: [0, 0, 1],
  back: [0, 0, -1],
  left: [-1, 0, 0],
  right: [1, 0, 0],
  top: [0, 1, 0],
  bottom: [0, -1, 0],
};

const DEFAULT_DIRECTION: Vec3 = [1, 0.65, 1];
const HALF_FOV = (20 * Math.PI) / 180;

export interface CameraPlacement {
  kind: "perspective" | "orthographic";
  fov: number;
  aspect: number;
  // Orthographic frustum.
  left: number;
  right: number;
  top: number;
  bottom: number;
  near: number;
  far: number;
  position: Vec3;
  up: Vec3;
}

export function view_aspect(width: number, height: number): number {
  return Math.max(0.01, width / Math.max(1, height));
}

// How far from the origin the camera stands so the 2-unit model fits the narrower side.
export function camera_distance(aspect: number): number {
  return 1.8 / Math.sin(Math.min(HALF_FOV, Math.atan(Math.tan(HALF_FOV) * aspect)));
}

// `remembered` is the perspective view's last orbit direction; `current` the direction the
// camera has now (the orthographic view keeps it).
export function camera_placement(
  view: ViewId,
  aspect: number,
  remembered: Vec3 | null,
  current: Vec3 | null,
): CameraPlacement {
  const a = Math.max(0.01, aspect);
  let direction = FIXED_DIRECTIONS[view] ?? (view === "perspective" ? remembered : current);
  const lengthSq = direction ? direction[0] ** 2 + direction[1] ** 2 + direction[2] ** 2 : 0;
  if (!direction || !(lengthSq >= 0.001)) direction = DEFAULT_DIRECTION;
  const length = Math.hypot(...direction);
  const distance = camera_distance(a);
  const position = direction.map((c) => (c / length) * distance) as Vec3;
  const up: Vec3 = view === "top" ? [0, 0, -1] : view === "bottom" ? [0, 0, 1] : [0, 1, 0];
  const halfWidth = 2 * Math.max(1, a);
  const halfHeight = 2 * Math.max(1, 1 / a);
  return {
    kind: view === "perspective" ? "perspective" : "orthographic",
    fov: 40,
    aspect: a,
    left: -halfWidth,
    right: halfWidth,
    top: halfHeight,
    bottom: -halfHeight,
    near: 0.01,
    far: 100,
    position,
    up,
  };
}

export interface ViewKeyEvent {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
  target: EventTarget | null;
}

const TYPING_PLACES = 'input, textarea, select, button, [role="menu"], [role="menuitem"], [contenteditable=""], [contenteditable="true"]';

// The view a key frames, "fit" for the fit key, or null when the key is not for the viewport.
export function view_for_key(event: ViewKeyEvent): ViewId | "fit" | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey || event.repeat) return null;
  const target = event.target as HTMLElement | null;
  if (target && typeof target.closest === "function" && (target.closest(TYPING_PLACES) || target.isContentEditable)) {
    return null;
  }
  const letter = /^Key[A-Z]$/.test(event.code) ? event.code.slice(3).toLowerCase() : event.key.toLowerCase();
  if (letter === FIT_KEY.toLowerCase()) return "fit";
  return VIEWS.find((v) => v.key.toLowerCase() === letter)?.id ?? null;
}
