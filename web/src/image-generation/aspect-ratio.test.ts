import { describe, expect, it } from "vitest";
import { nearest_aspect_ratio, offers_auto_ratio, parse_aspect_ratio } from "./aspect-ratio";
import { STANDARD_ASPECT_RATIOS } from "./models";

describe("parse_aspect_ratio", () => {
  it.each([
    [" 4 : 3 ", 4 / 3],
    ["16:9", 16 / 9],
    ["1.5:1", 1.5],
    ["0:1", undefined],
    ["1:0", undefined],
    ["a:b", undefined],
    ["-1:2", undefined],
    ["adaptive", undefined],
    ["4:3:2", undefined],
    ["", undefined],
  ])("%j → %s", (text, ratio) => {
    expect(parse_aspect_ratio(text)).toBe(ratio);
  });
});

describe("nearest_aspect_ratio", () => {
  it.each([
    { size: [1920, 1080], allowed: STANDARD_ASPECT_RATIOS, expected: "16:9" },
    { size: [1920, 1080], allowed: ["1:1", "4:3"], expected: "4:3" },
    { size: [1000, 1000], allowed: ["adaptive", "x", "1:1"], expected: "1:1" },
    // 2:1 and 1:2 are equally far from 1:1 on a log scale: the earlier one wins.
    { size: [100, 100], allowed: ["2:1", "1:2"], expected: "2:1" },
    { size: [100, 100], allowed: ["1:2", "2:1"], expected: "1:2" },
    { size: [0, 0], allowed: STANDARD_ASPECT_RATIOS, expected: undefined },
    { size: [100, 100], allowed: ["adaptive"], expected: undefined },
  ])("$size on $allowed → $expected", ({ size, allowed, expected }) => {
    expect(nearest_aspect_ratio(size[0], size[1], allowed)).toBe(expected);
  });
});

it("offers Auto only with a base image and a ratio that parses", () => {
  expect(offers_auto_ratio(true, ["adaptive", "1:1"])).toBe(true);
  expect(offers_auto_ratio(false, ["1:1"])).toBe(false);
  expect(offers_auto_ratio(true, ["adaptive"])).toBe(false);
});
