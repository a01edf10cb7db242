import { describe, expect, it } from "vitest";
import {
  FrameRateMeter,
  evenlySpacedPositions,
  formatVideoTime,
  frameCounter,
  frameTime,
  loopJump,
  steppedTime,
  withLoopEnd,
  withLoopStart,
} from "./video-time";

describe("formatVideoTime", () => {
  it.each([
    [65.25, "1:05.25"],
    [0, "0:00.00"],
    [5.5, "0:05.50"],
    // Rounded before minutes and seconds are split: never "0:60.00".
    [59.999, "1:00.00"],
    [119.996, "2:00.00"],
    [3600, "60:00.00"],
    [Number.NaN, "0:00.00"],
    [-1, "0:00.00"],
    [Number.POSITIVE_INFINITY, "0:00.00"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatVideoTime(seconds)).toBe(text);
  });
});

describe("frameTime", () => {
  it.each([
    ["first", 10, 0],
    ["last", 10, 9.95],
    [4, 10, 4],
    [-2, 10, 0],
    [12, 10, 9.95],
    // A clip shorter than the end offset has its last frame at the start.
    ["last", 0.03, 0],
    [0.02, 0.03, 0],
    // An unknown duration counts as none.
    ["last", Number.NaN, 0],
    [3, Number.NaN, 0],
    ["last", Number.POSITIVE_INFINITY, 0],
  ] as const)("%s of a %s s clip is %s", (position, duration, time) => {
    expect(frameTime(position, duration)).toBeCloseTo(time, 9);
  });
});

describe("frame stepping", () => {
  it.each([
    // 25 ÷ 24 + 1 ÷ 48: the middle of the next frame.
    ["forward from 1.0 s at 24 fps", 1.0, 10, 24, 1, 25 / 24 + 1 / 48],
    ["back from the first frame stays on it", 0, 10, 24, -1, 1 / 48],
    ["back from inside a frame", 1.03, 10, 24, -1, 23 / 24 + 1 / 48],
    // 1.0 × 30 is 29.999… in floating point; the guard keeps it on frame 30.
    ["forward at a boundary a hair low", 0.1 * 10, 10, 30, 1, 31 / 30 + 1 / 60],
    ["forward from the last frame clamps to the end", 1.99, 2, 24, 1, 2 - 0.0001],
    ["an unknown duration stays at the start", 0, Number.NaN, 30, 1, 0],
  ] as const)("%s", (_, time, duration, fps, step, expected) => {
    expect(steppedTime(time, duration, fps, step)).toBeCloseTo(expected, 9);
  });

  it("counts frames with the default rate until one is measured", () => {
    const meter = new FrameRateMeter();
    expect(meter.fps).toBe(30);
    expect(frameCounter(1.0, 4, meter.fps)).toBe("30/120 · 30 fps");
    expect(frameCounter(0.5, 4, 24)).toBe("12/96 · 24 fps");
  });
});

// Feeds presented-frame times built from the intervals; answers the meter after each.
function measure(intervals: number[], start = 0) {
  const meter = new FrameRateMeter();
  let time = start;
  const finished: boolean[] = [meter.record(time)];
  for (const interval of intervals) {
    time += interval;
    finished.push(meter.record(time));
  }
  return { meter, finished };
}

describe("FrameRateMeter", () => {
  const steps = (n: number, interval: number) => Array.from({ length: n }, () => interval);

  it.each([
    ["even 1/24 s steps", steps(12, 1 / 24), 24],
    // The first interval after a start is long; the median absorbs it.
    ["a 0.54 s first interval", [0.54, ...steps(11, 1 / 24)], 24],
    ["jitter around 1/25 s", [0.041, 0.039, 0.04, 0.042, 0.038, 0.04, 0.04, 0.041, 0.039, 0.04, 0.043, 0.037], 25],
    ["a 29.97 fps clip", steps(12, 1001 / 30000), 30],
    ["7 fps keeps the default", steps(12, 1 / 7), 30],
    ["122 fps keeps the default", steps(12, 1 / 122), 30],
    ["8 fps is accepted", steps(12, 1 / 8), 8],
    ["121 fps is accepted", steps(12, 1 / 121), 121],
  ])("%s", (_, intervals, fps) => {
    const { meter, finished } = measure(intervals);
    expect(finished.at(-1)).toBe(true);
    expect(meter.fps).toBe(fps);
  });

  it("skips intervals that are no frame steps and decides only after 12 kept", () => {
    // A repeated frame (0), a seek back (negative) and a pause (≥ 1 s) are not counted.
    const { meter, finished } = measure([...steps(6, 1 / 24), 0, -2, 1.5, ...steps(5, 1 / 24)]);
    expect(finished.every((done) => !done)).toBe(true);
    expect(meter.fps).toBe(30);
    expect(meter.record(100 + 1 / 24)).toBe(false);
    // The next kept interval is the twelfth.
    expect(meter.record(100 + 2 / 24)).toBe(true);
    expect(meter.fps).toBe(24);
  });

  it("stops once decided", () => {
    const { meter } = measure(steps(12, 1 / 24));
    for (let i = 1; i <= 30; i += 1) meter.record(i / 60);
    expect(meter.fps).toBe(24);
  });
});

describe("A/B loop", () => {
  const loop = { start: 2, end: 4 };

  it.each([
    [1.7, 2],
    [1.8, null],
    [2, null],
    [3.99, null],
    [4, 2],
    [5, 2],
  ])("over 2–4 s, time %s jumps to %s", (time, jump) => {
    expect(loopJump(loop, time)).toBe(jump);
  });

  it("takes reversed ends as the same loop", () => {
    expect(loopJump({ start: 4, end: 2 }, 4.2)).toBe(2);
    expect(loopJump({ start: 4, end: 2 }, 1.7)).toBe(2);
    expect(loopJump({ start: 4, end: 2 }, 3)).toBeNull();
  });

  it("ignores ends closer than 0.01 s and no loop at all", () => {
    expect(loopJump({ start: 2, end: 2.005 }, 3)).toBeNull();
    expect(loopJump(null, 3)).toBeNull();
  });

  it("sets one end and keeps the other, else the clip's ends", () => {
    expect(withLoopStart(null, 1.5, 8)).toEqual({ start: 1.5, end: 8 });
    expect(withLoopStart({ start: 1, end: 3 }, 2, 8)).toEqual({ start: 2, end: 3 });
    expect(withLoopEnd(null, 5)).toEqual({ start: 0, end: 5 });
    expect(withLoopEnd({ start: 1, end: 3 }, 6)).toEqual({ start: 1, end: 6 });
  });
});

describe("evenly spaced positions", () => {
  it("takes the middle of each share", () => {
    expect(evenlySpacedPositions(4, 10)).toEqual([1.25, 3.75, 6.25, 8.75]);
    expect(evenlySpacedPositions(8, 8)).toEqual([0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5]);
  });

  it.each([Number.NaN, 0, -1, Number.POSITIVE_INFINITY])("takes only the first frame of a %s s clip", (duration) => {
    expect(evenlySpacedPositions(16, duration)).toEqual(["first"]);
  });
});
