import { describe, expect, it } from "vitest";
import { grid_window } from "./virtual-grid";

// A 272 px wide grid of 2 columns: tiles of 132 px, rows every 140 px.
describe("the rows the grid draws", () => {
  it.each([
    ["the top of 5,000 items", 5000, 2, 272, 600, 0, { start: 0, end: 14, offset: 0, height: 2500 * 140 - 8 }],
    ["the middle, with two rows either side", 5000, 2, 272, 600, 14000, { start: 196, end: 214, offset: 98 * 140, height: 2500 * 140 - 8 }],
    ["the end", 5000, 2, 272, 600, 2500 * 140 - 600, { start: 4986, end: 5000, offset: 2493 * 140, height: 2500 * 140 - 8 }],
    ["an odd count ends on a half row", 5, 2, 272, 600, 0, { start: 0, end: 5, offset: 0, height: 3 * 140 - 8 }],
    ["three columns", 30, 3, 272, 100, 0, { start: 0, end: 12, offset: 0, height: 10 * (256 / 3 + 8) - 8 }],
    ["no size measured draws everything", 7, 2, 0, 0, 0, { start: 0, end: 7, offset: 0, height: null }],
  ])("%s", (_, count, columns, width, height, top, expected) => {
    const drawn = grid_window(count, columns, width, height, top);
    expect({ ...drawn, offset: Math.round(drawn.offset), height: drawn.height === null ? null : Math.round(drawn.height) }).toEqual({
      ...expected,
      offset: Math.round(expected.offset),
      height: expected.height === null ? null : Math.round(expected.height),
    });
  });
});
