import { describe, expect, it } from "vitest";
import {
  type Point,
  type Selection,
  isLargeEnough,
  magnifiedRegion,
  magnifierPlacement,
  selectionBetween,
  toDesktopRect,
} from "./geometry";

describe("selection to desktop pixels", () => {
  const cases: [string, Selection, Point, number, ReturnType<typeof toDesktopRect>][] = [
    ["ratio 1.5 left of the primary monitor", { left: 100, top: 100, width: 200, height: 100 }, { x: -1920, y: 0 }, 1.5,
      { x: -1770, y: 150, width: 300, height: 150 }],
    ["ratio 1 at the origin", { left: 0, top: 0, width: 4, height: 4 }, { x: 0, y: 0 }, 1, { x: 0, y: 0, width: 4, height: 4 }],
    ["halves round up", { left: 1, top: 3, width: 5, height: 7 }, { x: 0, y: -1080 }, 1.5,
      { x: 2, y: -1075, width: 8, height: 11 }],
    ["ratio 1.25 above and left", { left: 10.4, top: 0.2, width: 99.6, height: 50 }, { x: -2560, y: -1440 }, 1.25,
      { x: -2547, y: -1440, width: 125, height: 63 }],
    ["ratio 2", { left: 960, top: 540, width: 10, height: 10 }, { x: 1920, y: 0 }, 2, { x: 3840, y: 1080, width: 20, height: 20 }],
  ];
  it.each(cases)("%s", (_name, selection, origin, ratio, rect) => {
    expect(toDesktopRect(selection, origin, ratio)).toEqual(rect);
  });
});

describe("dragged rectangle", () => {
  it("is the same whichever corner the drag starts from", () => {
    const expected = { left: 100, top: 50, width: 200, height: 150 };
    const corners: [Point, Point][] = [
      [{ x: 100, y: 50 }, { x: 300, y: 200 }],
      [{ x: 300, y: 200 }, { x: 100, y: 50 }],
      [{ x: 300, y: 50 }, { x: 100, y: 200 }],
      [{ x: 100, y: 200 }, { x: 300, y: 50 }],
    ];
    for (const [start, end] of corners) expect(selectionBetween(start, end)).toEqual(expected);
  });

  it("is captured from 4 × 4 CSS pixels on", () => {
    const sized = (width: number, height: number) => isLargeEnough({ left: 5, top: 5, width, height });
    expect([sized(0, 0), sized(3, 50), sized(50, 3), sized(3.9, 4), sized(4, 4), sized(400, 300)]).toEqual([
      false, false, false, false, true, true,
    ]);
  });
});

describe("magnifier", () => {
  it("shows the 26 × 26 pixels centred on the pointer", () => {
    expect(magnifiedRegion({ x: -1770, y: 150 })).toEqual({ x: -1783, y: 137, width: 26, height: 26 });
  });

  it("sits below and after the pointer and flips near the right and bottom edges", () => {
    const viewport = { width: 1000, height: 800 };
    const cases: [Point, Point][] = [
      [{ x: 100, y: 100 }, { x: 124, y: 124 }],
      // 768 + 232 reaches the edge exactly: still fits.
      [{ x: 768, y: 536 }, { x: 792, y: 560 }],
      [{ x: 769, y: 100 }, { x: 537, y: 124 }],
      [{ x: 100, y: 537 }, { x: 124, y: 273 }],
      [{ x: 990, y: 790 }, { x: 758, y: 526 }],
    ];
    for (const [pointer, place] of cases) expect(magnifierPlacement(pointer, viewport), JSON.stringify(pointer)).toEqual(place);
  });
});
