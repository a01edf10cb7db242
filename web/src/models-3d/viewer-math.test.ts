import { describe, expect, it } from "vitest";
import { type ViewId, type ViewKeyEvent, camera_distance, camera_placement, view_aspect, view_for_key } from "./viewer-math";

const unit = (v: number[]) => {
  const l = Math.hypot(...v);
  return v.map((c) => c / l);
};

describe("camera placement", () => {
  it.each([
    [1, 5.2628],
    [2, 5.2628],
    [0.5, 10.0534],
  ])("stands %s-aspect views %s units away", (aspect, distance) => {
    expect(camera_distance(aspect)).toBeCloseTo(distance, 3);
  });

  const fixed: [ViewId, number[], number[]][] = [
    ["front", [0, 0, 1], [0, 1, 0]],
    ["back", [0, 0, -1], [0, 1, 0]],
    ["left", [-1, 0, 0], [0, 1, 0]],
    ["right", [1, 0, 0], [0, 1, 0]],
    ["top", [0, 1, 0], [0, 0, -1]],
    ["bottom", [0, -1, 0], [0, 0, 1]],
  ];
  it.each(fixed)("%s looks from %j with up %j, whatever the camera had", (view, direction, up) => {
    for (const aspect of [0.5, 1, 16 / 9]) {
      const placement = camera_placement(view, aspect, [3, 3, 3], [1, 2, 3]);
      expect(placement.kind).toBe("orthographic");
      const d = camera_distance(aspect);
      placement.position.forEach((c, i) => expect(c).toBeCloseTo(direction[i] * d, 6));
      expect(placement.up).toEqual(up);
    }
  });

  it.each([
    [2, { left: -4, right: 4, top: 2, bottom: -2 }],
    [0.5, { left: -2, right: 2, top: 4, bottom: -4 }],
    [1, { left: -2, right: 2, top: 2, bottom: -2 }],
  ])("frames an orthographic view of aspect %s in %j", (aspect, frustum) => {
    expect(camera_placement("front", aspect, null, null)).toMatchObject({ ...frustum, near: 0.01, far: 100 });
  });

  it("uses the remembered orbit in perspective and the current direction in orthographic", () => {
    const perspective = camera_placement("perspective", 1.5, [0, 2, 2], [5, 0, 0]);
    expect(perspective).toMatchObject({ kind: "perspective", fov: 40, aspect: 1.5, near: 0.01, far: 100, up: [0, 1, 0] });
    expect(unit(perspective.position)[1]).toBeCloseTo(Math.SQRT1_2, 6);
    const orthographic = camera_placement("orthographic", 1.5, [0, 2, 2], [5, 0, 0]);
    expect(orthographic.kind).toBe("orthographic");
    expect(unit(orthographic.position)).toEqual([1, 0, 0]);
  });

  it.each([
    ["none", null],
    ["a near-zero one", [0.01, 0.01, 0.01]],
    ["NaN", [Number.NaN, 0, 0]],
  ])("falls back to (1, 0.65, 1) for %s", (_label, direction) => {
    const placement = camera_placement("perspective", 1, direction as [number, number, number] | null, null);
    unit(placement.position).forEach((c, i) => expect(c).toBeCloseTo(unit([1, 0.65, 1])[i], 6));
  });

  it("keeps the aspect at least 0.01 and the height at least 1", () => {
    expect(view_aspect(0, 0)).toBe(0.01);
    expect(view_aspect(300, 0)).toBe(300);
    expect(view_aspect(300, 150)).toBe(2);
  });
});

describe("the viewport's keys", () => {
  const input = document.createElement("input");
  const editable = document.createElement("div");
  editable.setAttribute("contenteditable", "true");
  const inEditable = document.createElement("span");
  editable.appendChild(inEditable);
  const menu = document.createElement("div");
  menu.setAttribute("role", "menu");
  const canvas = document.createElement("canvas");
  const press = (fields: Partial<ViewKeyEvent>): ViewKeyEvent => ({
    key: "f",
    code: "KeyF",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    target: canvas,
    ...fields,
  });
  it.each([
    ["F", press({}), "front"],
    ["P", press({ key: "p", code: "KeyP" }), "perspective"],
    ["U", press({ key: "u", code: "KeyU" }), "orthographic"],
    ["T", press({ key: "t", code: "KeyT" }), "top"],
    ["B", press({ key: "b", code: "KeyB" }), "bottom"],
    ["K", press({ key: "k", code: "KeyK" }), "back"],
    ["L", press({ key: "l", code: "KeyL" }), "left"],
    ["R", press({ key: "r", code: "KeyR" }), "right"],
    ["Z", press({ key: "z", code: "KeyZ" }), "fit"],
    ["the physical F on another layout", press({ key: "ب", code: "KeyF" }), "front"],
    ["a key without a letter code", press({ key: "T", code: "" }), "top"],
    ["Shift+F", press({ shiftKey: true }), null],
    ["Ctrl+F", press({ ctrlKey: true }), null],
    ["Alt+F", press({ altKey: true }), null],
    ["Meta+F", press({ metaKey: true }), null],
    ["a repeat", press({ repeat: true }), null],
    ["F in an input", press({ target: input }), null],
    ["F inside an editable element", press({ target: inEditable }), null],
    ["F in a menu", press({ target: menu }), null],
    ["an unbound key", press({ key: "q", code: "KeyQ" }), null],
  ])("%s → %s", (_label, event, expected) => {
    expect(view_for_key(event)).toBe(expected);
  });
});
