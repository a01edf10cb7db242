import { describe, expect, it } from "vitest";
import { MaskHistory } from "@/lib/mask-history";
import {
  type EditOperation,
  HISTORY_LIMIT,
  type StepOperation,
  arrow_head,
  clamp_crop_rect,
  crop_applicable,
  marker_at,
  marker_style,
  next_marker_number,
  placed_markers,
  plan_render,
  read_marker_number,
  smooth_points,
  without_markups,
} from "./operations";

const step = (value: number, x: number, y: number, size = 40): StepOperation => ({
  type: "step",
  id: `m${value}-${x}-${y}`,
  value,
  point: { x, y },
  size,
  color: "#01d28e",
});
const cw: EditOperation = { type: "rotate", direction: "clockwise" };
const ccw: EditOperation = { type: "rotate", direction: "counterclockwise" };
const crop = (x: number, y: number, width: number, height: number): EditOperation => ({ type: "crop", rect: { x, y, width, height } });
const SOURCE = { width: 100, height: 60 };

describe("marker positions carried through later operations", () => {
  it.each([
    ["clockwise: (x, y) → (h − y, x)", [step(1, 10, 20), cw], { x: 40, y: 10 }, { width: 60, height: 100 }],
    ["counter-clockwise: (x, y) → (y, w − x)", [step(1, 10, 20), ccw], { x: 20, y: 90 }, { width: 60, height: 100 }],
    ["a crop past the edge subtracts its clamped origin", [step(1, 10, 20), crop(-5, 10, 50, 30)], { x: 10, y: 10 }, { width: 45, height: 30 }],
    ["a crop, then a clockwise turn of the 50 × 40 crop", [step(1, 10, 20), crop(5, 10, 50, 40), cw], { x: 30, y: 5 }, { width: 40, height: 50 }],
    ["two counter-clockwise turns are a half turn", [step(1, 10, 20), ccw, ccw], { x: 90, y: 40 }, SOURCE],
    ["a marker placed after the turn stays where it was placed", [cw, step(1, 10, 20)], { x: 10, y: 20 }, { width: 60, height: 100 }],
  ] as const)("%s", (_, ops, point, size) => {
    const [marker] = placed_markers(SOURCE, ops as readonly EditOperation[]);
    expect(marker!.point).toEqual(point);
    expect(plan_render(SOURCE, ops as readonly EditOperation[]).size).toEqual(size);
  });

  it("hit-tests the topmost marker within size ÷ 2 + 8 ÷ zoom", () => {
    const markers = placed_markers(SOURCE, [step(1, 50, 30), step(2, 60, 30)]);
    expect(marker_at(markers, { x: 55, y: 30 }, 1)!.op.value).toBe(2);
    // 20 + 8 = 28 px reach at 100 %, 20 + 2 = 22 px at 400 %.
    expect(marker_at(markers, { x: 50, y: 57 }, 1)!.op.value).toBe(1);
    expect(marker_at(markers, { x: 50, y: 57 }, 4)).toBeNull();
  });
});

describe("the replay plan", () => {
  const stroke: EditOperation = { type: "annotation", kind: "arrow", color: "#ff5c5c", width: 4, points: [{ x: 0, y: 0 }, { x: 10, y: 0 }] };
  const ops: EditOperation[] = [stroke, crop(10, 5, 40, 30), step(1, 4, 4), cw];

  it("draws the markings in list order, each in the frame of the moment it was made", () => {
    const plan = plan_render(SOURCE, ops);
    expect(plan.size).toEqual({ width: 30, height: 40 });
    expect(plan.drawn.map((d) => d.op)).toEqual([stroke, ops[2]]);
    // The source: cropped at (10, 5), then turned clockwise inside the 40 × 30 crop.
    expect(plan.sourceToFinal).toEqual([0, 1, -1, 0, 35, -10]);
    expect(plan.drawn[0]!.toFinal).toEqual(plan.sourceToFinal);
    expect(plan.drawn[1]!.toFinal).toEqual([0, 1, -1, 0, 30, 0]);
  });

  it("without markups keeps the crops and turns, so the size is the same", () => {
    expect(without_markups(ops)).toEqual([ops[1], cw]);
    expect(plan_render(SOURCE, without_markups(ops)).size).toEqual(plan_render(SOURCE, ops).size);
  });
});

describe("marker numbers", () => {
  it.each([
    ["none", [], 1],
    ["1 and 5", [step(1, 0, 0), step(5, 0, 0)], 6],
    ["the highest, not the last", [step(7, 0, 0), step(2, 0, 0)], 8],
    ["never past 999", [step(999, 0, 0)], 999],
  ] as const)("the next after %s is %i", (_, ops, next) => {
    expect(next_marker_number(ops as readonly EditOperation[])).toBe(next);
  });

  it.each([
    ["0", 4, 1],
    ["1200", 4, 999],
    ["abc", 4, 4],
    ["", 4, 4],
    [" 12 ", 4, 12],
    ["-3", 4, 1],
  ] as const)("the number field's %j over %i reads %i", (text, previous, value) => {
    expect(read_marker_number(text, previous)).toBe(value);
  });
});

describe("the edit history", () => {
  it("keeps 50 entries: the start, then the first change, drop out as changes pile up", () => {
    const history = new MaskHistory<EditOperation[]>([], HISTORY_LIMIT);
    const lists: EditOperation[][] = [];
    const bottom = () => {
      let snapshot = history.snapshot();
      while (snapshot.canUndo) snapshot = history.undo();
      const value = snapshot.value;
      while (history.snapshot().canRedo) history.redo();
      return value;
    };
    for (let i = 1; i <= 51; i++) {
      lists.push([...(lists[lists.length - 1] ?? []), step(i, i, i)]);
      history.push(lists[lists.length - 1]!);
      if (i === 49) expect(bottom()).toEqual([]);
      if (i === 50) expect(bottom()).toBe(lists[0]);
    }
    expect(bottom()).toBe(lists[1]);
    expect(history.snapshot().value).toBe(lists[50]);
  });
});

describe("crops", () => {
  it.each([
    ["3 px wide", { x: 10, y: 10, width: 3, height: 20 }, false],
    ["4 × 4", { x: 10, y: 10, width: 4, height: 4 }, true],
    ["dragged up and left", { x: 20, y: 20, width: -8, height: -6 }, true],
    ["none drawn", null, false],
  ] as const)("%s applicable: %s", (_, rect, applicable) => {
    expect(crop_applicable(rect, SOURCE)).toBe(applicable);
  });

  it.each([
    ["past the right and bottom edges", { x: 90, y: 50, width: 30, height: 30 }, { x: 90, y: 50, width: 10, height: 10 }],
    ["before the left edge, fractions rounded", { x: -12.4, y: 3.6, width: 40.2, height: 10.2 }, { x: 0, y: 4, width: 28, height: 10 }],
    ["wholly outside keeps one pixel", { x: 140, y: 70, width: 10, height: 10 }, { x: 99, y: 59, width: 1, height: 1 }],
  ] as const)("a rectangle %s is clamped", (_, rect, clamped) => {
    expect(clamp_crop_rect(rect, SOURCE)).toEqual(clamped);
  });
});

describe("stroke geometry", () => {
  it("cuts the corners of three points twice", () => {
    const smoothed = smooth_points([{ x: 0, y: 0 }, { x: 8, y: 0 }, { x: 8, y: 8 }]);
    // First round: (0,0) (2,0) (6,0) (8,2) (8,6) (8,8); the second round cuts that again.
    expect(smoothed).toEqual([
      { x: 0, y: 0 },
      { x: 0.5, y: 0 },
      { x: 1.5, y: 0 },
      { x: 3, y: 0 },
      { x: 5, y: 0 },
      { x: 6.5, y: 0.5 },
      { x: 7.5, y: 1.5 },
      { x: 8, y: 3 },
      { x: 8, y: 5 },
      { x: 8, y: 6.5 },
      { x: 8, y: 7.5 },
      { x: 8, y: 8 },
    ]);
    expect(smooth_points([{ x: 0, y: 0 }, { x: 5, y: 5 }])).toEqual([{ x: 0, y: 0 }, { x: 5, y: 5 }]);
  });

  it.each([
    [2, 12],
    [10, 40],
  ])("an arrow of width %i has a head of length %i at 30° either side", (width, length) => {
    const [a, b] = arrow_head({ x: 0, y: 0 }, { x: 100, y: 0 }, width);
    const c = length * Math.cos(Math.PI / 6);
    const s = length * Math.sin(Math.PI / 6);
    expect(a.x).toBeCloseTo(100 - c, 9);
    expect(b.x).toBeCloseTo(100 - c, 9);
    expect([a.y, b.y].sort((p, q) => p - q)[0]).toBeCloseTo(-s, 9);
    expect([a.y, b.y].sort((p, q) => p - q)[1]).toBeCloseTo(s, 9);
  });
});

describe("marker colours", () => {
  it.each([
    ["#ffcc33", "#0b0f0e", "rgba(11, 15, 14, 0.7)"],
    ["#ffffff", "#0b0f0e", "rgba(11, 15, 14, 0.7)"],
    ["#01d28e", "#ffffff", "rgba(255, 255, 255, 0.9)"],
    ["red", "#ffffff", "rgba(255, 255, 255, 0.9)"],
    ["#fff", "#ffffff", "rgba(255, 255, 255, 0.9)"],
  ])("%s takes text %s and outline %s", (color, text, outline) => {
    expect(marker_style(color, 72)).toMatchObject({ text, outline });
  });

  it.each([
    [32, 2],
    [72, 3.24],
    [160, 7.2],
  ])("a marker of %i px has an outline of %f px", (size, width) => {
    expect(marker_style("#01d28e", size).outlineWidth).toBeCloseTo(width, 9);
  });
});
