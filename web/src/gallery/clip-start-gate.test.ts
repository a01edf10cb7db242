import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let gate: typeof import("./clip-start-gate");

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout"] });
  vi.resetModules();
  gate = await import("./clip-start-gate");
});
afterEach(() => vi.useRealTimers());

const FRAME = 16;

describe("the clip start gate", () => {
  it("starts one waiting clip per frame, in arrival order", () => {
    const started: number[] = [];
    for (const n of [1, 2, 3]) gate.wait_for_clip_start(() => started.push(n));
    expect(started).toEqual([]);
    vi.advanceTimersByTime(FRAME);
    expect(started).toEqual([1]);
    vi.advanceTimersByTime(FRAME);
    vi.advanceTimersByTime(FRAME);
    expect(started).toEqual([1, 2, 3]);
  });

  it("holds every start while the grid scrolls and resumes once it has rested", () => {
    const started: string[] = [];
    gate.wait_for_clip_start(() => started.push("a"));
    for (let t = 0; t < 10; t++) {
      gate.note_grid_scrolled();
      vi.advanceTimersByTime(FRAME);
    }
    expect(started).toEqual([]);
    vi.advanceTimersByTime(gate.GRID_REST_MS + FRAME);
    expect(started).toEqual(["a"]);
  });

  it("never starts a tile withdrawn before its turn", () => {
    const started: string[] = [];
    const withdraw = gate.wait_for_clip_start(() => started.push("gone"));
    gate.wait_for_clip_start(() => started.push("kept"));
    withdraw();
    vi.advanceTimersByTime(4 * FRAME);
    expect(started).toEqual(["kept"]);
  });
});
