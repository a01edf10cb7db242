import { describe, expect, it } from "vitest";
import { crop_rect, magnifier_position, magnifier_source, selection_between, selection_usable } from "./crop-math";

const image = { width: 100, height: 80 };

describe("the selection", () => {
  it("spans the drag in any direction, unclamped", () => {
    expect(selection_between({ x: 50, y: 40 }, { x: -10, y: 10 })).toEqual({ left: -10, top: 10, width: 60, height: 30 });
  });

  it.each([
    [{ left: 0, top: 0, width: 3, height: 200 }, false],
    [{ left: 0, top: 0, width: 4, height: 4 }, true],
    [null, false],
  ])("%j usable: %s", (selection, usable) => {
    expect(selection_usable(selection)).toBe(usable);
  });
});

describe("crop_rect", () => {
  it.each([
    { name: "inside", selection: { left: 10.4, top: 5.6, width: 20, height: 10 }, crop: { left: 10, top: 6, width: 20, height: 10 } },
    { name: "cut at the right and bottom edges", selection: { left: 90, top: 70, width: 50, height: 50 }, crop: { left: 90, top: 70, width: 10, height: 10 } },
    { name: "starting left of and above the image", selection: { left: -20, top: -5, width: 30, height: 15 }, crop: { left: 0, top: 0, width: 10, height: 10 } },
    { name: "starting left and running past the far edge", selection: { left: -20, top: 0, width: 200, height: 10 }, crop: { left: 0, top: 0, width: 100, height: 10 } },
    { name: "wholly outside", selection: { left: 120, top: 0, width: 20, height: 20 }, crop: null },
    { name: "wholly left of the image", selection: { left: -30, top: 0, width: 20, height: 20 }, crop: null },
  ])("$name", ({ selection, crop }) => {
    expect(crop_rect(selection, image)).toEqual(crop);
  });
});

describe("the magnifier", () => {
  it.each([
    [{ x: 50, y: 40 }, { x: 34, y: 24 }],
    [{ x: 3, y: 2 }, { x: 0, y: 0 }],
    [{ x: 99, y: 79 }, { x: 68, y: 48 }],
  ])("takes the 32-pixel square around %j from %j", (point, corner) => {
    expect(magnifier_source(point, image)).toEqual(corner);
  });

  it("holds a small image's square at 0", () => {
    expect(magnifier_source({ x: 10, y: 10 }, { width: 20, height: 20 })).toEqual({ x: 0, y: 0 });
  });

  it.each([
    [{ x: 100, y: 100 }, { left: 124, top: 124 }],
    [{ x: 800, y: 100 }, { left: 584, top: 124 }],
    [{ x: 100, y: 500 }, { left: 124, top: 284 }],
    // 784 + 24 + 192 = 1000 and 384 + 24 + 192 = 600: ending on the edge still fits.
    [{ x: 784, y: 384 }, { left: 808, top: 408 }],
    [{ x: 785, y: 385 }, { left: 569, top: 169 }],
  ])("at %j sits at %j in an 1000 × 600 window", (pointer, place) => {
    expect(magnifier_position(pointer, { width: 1000, height: 600 })).toEqual(place);
  });
});
