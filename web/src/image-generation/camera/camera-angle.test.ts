import { beforeEach, describe, expect, it } from "vitest";
import { useImageGenerationStore } from "../image-generation-store";
import { STEPPED_CAMERA_MODEL_ID } from "../models";
import {
  INITIAL_CAMERA_CONTROLS,
  camera_for_model,
  camera_in_force,
  guide_drag,
  guide_geometry,
  nearest_step,
  useCameraAngleStore,
} from "./camera-angle";

const STEPPED = STEPPED_CAMERA_MODEL_ID;
const OTHER = "gemini-3-pro-image";
const base = { ...INITIAL_CAMERA_CONTROLS };

describe("camera_for_model", () => {
  it.each([
    ["stepped: orbit 22 goes to the 0 step", STEPPED, { orbit: 22 }, { orbit: 0 }],
    ["stepped: elevation 15 lies midway and goes to the earlier step", STEPPED, { elevation: 15 }, { elevation: 0 }],
    ["stepped: orbit 22.5 rounds to 23, then snaps to 45", STEPPED, { orbit: 22.5 }, { orbit: 45 }],
    ["stepped: orbit 337 is clamped to 315", STEPPED, { orbit: 337 }, { orbit: 315 }],
    ["stepped: distance 1.3 snaps to 1", STEPPED, { distance: 1.3 }, { distance: 1 }],
    ["stepped: distance 0.8 lies midway and goes to 0.6", STEPPED, { distance: 0.8 }, { distance: 0.6 }],
    ["stepped: distance 1.5 snaps to 1.8", STEPPED, { distance: 1.5 }, { distance: 1.8 }],
    ["stepped: elevation -20 snaps to -30", STEPPED, { elevation: -20 }, { elevation: -30 }],
    ["stepped: pan, tilt and roll are always 0", STEPPED, { pan: 30, tilt: -20, roll: 10 }, { pan: 0, tilt: 0, roll: 0 }],
    ["other: orbit 22.5 rounds to 23", OTHER, { orbit: 22.5 }, { orbit: 23 }],
    ["other: distance 5 is clamped to 1.8", OTHER, { distance: 5 }, { distance: 1.8 }],
    ["other: distance 0.1 is clamped to 0.6", OTHER, { distance: 0.1 }, { distance: 0.6 }],
    ["other: elevation -50 is clamped to -30", OTHER, { elevation: -50 }, { elevation: -30 }],
    ["other: elevation 14.4 rounds to 14", OTHER, { elevation: 14.4 }, { elevation: 14 }],
    ["other: pan, tilt and roll keep fractions and are clamped", OTHER, { pan: 12.5, tilt: -60, roll: 90 }, { pan: 12.5, tilt: -45, roll: 45 }],
  ])("%s", (_name, model, change, expected) => {
    expect(camera_for_model({ ...base, ...change }, model)).toEqual({ ...base, ...expected });
  });

  it.each([STEPPED, OTHER])("non-numbers on %s become the defaults", (model) => {
    const junk = { orbit: "x", elevation: null, distance: "x", pan: Number.NaN, tilt: undefined, roll: {} };
    expect(camera_for_model(junk, model)).toEqual({ orbit: 0, elevation: 0, distance: 1, pan: 0, tilt: 0, roll: 0 });
  });
});

describe("nearest_step", () => {
  it.each([
    [67.5, [0, 45, 90], 45],
    [67.6, [0, 45, 90], 90],
    [-100, [-30, 0, 30, 60], -30],
  ])("%d among %j → %d", (value, steps, expected) => {
    expect(nearest_step(value, steps)).toBe(expected);
  });
});

describe("camera_in_force", () => {
  it.each([
    [true, true, 10, true],
    [true, false, 10, false],
    [false, true, 10, false],
    [true, true, 0, false],
  ])("enabled %s, base image %s, total references %d → %s", (enabled, hasBase, total, expected) => {
    expect(camera_in_force(enabled, hasBase, total)).toBe(expected);
  });
});

describe("guide_geometry", () => {
  it("puts the marker at (610, 225) for orbit 90 and elevation 30", () => {
    const { marker } = guide_geometry({ ...base, orbit: 90, elevation: 30 });
    expect(marker.x).toBeCloseTo(610, 9);
    expect(marker.y).toBeCloseTo(225, 9);
  });

  it("puts the marker in front of the subject at orbit 0 and behind it at 180", () => {
    expect(guide_geometry(base).marker).toEqual({ x: 400, y: 345 });
    const behind = guide_geometry({ ...base, orbit: 180 }).marker;
    expect(behind.x).toBeCloseTo(400, 9);
    expect(behind.y).toBeCloseTo(195, 9);
  });

  it("moves, sizes and rotates the framing rectangle, with fading copies", () => {
    const { frame, layers } = guide_geometry({ ...base, pan: 10, tilt: -5, distance: 2, roll: 15 });
    expect(frame).toEqual({ cx: 420, cy: 260, width: 130, height: 85, roll: 15 });
    expect(layers.map((layer) => layer.scale)).toEqual([1, 1.08, 1.16]);
    expect(layers.map((layer) => layer.opacity)).toEqual([1, expect.closeTo(0.68, 9), expect.closeTo(0.36, 9)]);
  });
});

describe("guide_drag", () => {
  it.each([
    [{ orbit: 100, elevation: 10 }, 50, 20, { orbit: 130, elevation: 4 }],
    [{ orbit: 10, elevation: 0 }, -100, 0, { orbit: 0, elevation: 0 }],
    [{ orbit: 300, elevation: 50 }, 100, -100, { orbit: 315, elevation: 60 }],
    [{ orbit: 0, elevation: 0 }, 0, 400, { orbit: 0, elevation: -30 }],
  ])("from %j by (%d, %d)", (press, dx, dy, expected) => {
    const moved = guide_drag(press, dx, dy);
    expect(moved.orbit).toBeCloseTo(expected.orbit, 9);
    expect(moved.elevation).toBeCloseTo(expected.elevation, 9);
  });
});

describe("camera_angle_store", () => {
  beforeEach(() => {
    useCameraAngleStore.getState().reset();
    useImageGenerationStore.getState().setSelectedModel(OTHER);
  });

  it("resets the controls when the model changes to or from the stepped model, not between others", () => {
    const camera = useCameraAngleStore.getState();
    const generation = useImageGenerationStore.getState();
    camera.update("orbit", 90);
    camera.setEnabled(true);
    generation.setSelectedModel("gemini-3.1-flash-image");
    expect(useCameraAngleStore.getState().controls.orbit).toBe(90);
    generation.setSelectedModel(STEPPED);
    expect(useCameraAngleStore.getState().controls).toEqual(INITIAL_CAMERA_CONTROLS);
    camera.update("elevation", 30);
    generation.setSelectedModel(OTHER);
    expect(useCameraAngleStore.getState().controls).toEqual(INITIAL_CAMERA_CONTROLS);
    // Only the controls: the switch stays as it was.
    expect(useCameraAngleStore.getState().enabled).toBe(true);
  });

  it("reset brings every field back", () => {
    const camera = useCameraAngleStore.getState();
    camera.setEnabled(true);
    camera.setShowGuide(false);
    camera.update("roll", 20);
    camera.reset();
    const { enabled, showGuide, controls } = useCameraAngleStore.getState();
    expect({ enabled, showGuide, controls }).toEqual({ enabled: false, showGuide: true, controls: INITIAL_CAMERA_CONTROLS });
  });
});
