import { describe, expect, it } from "vitest";
import { MaskHistory } from "./mask-history";

describe("MaskHistory", () => {
  it.each([1, 0, -3, 2.5, Number.NaN, Number.POSITIVE_INFINITY])("refuses the limit %s", (limit) => {
    expect(() => new MaskHistory<number>(0, limit)).toThrow("history limit must be at least 2");
  });

  it("moves its cursor back and forth and stops at both ends", () => {
    const history = new MaskHistory("a", 10);
    expect(history.snapshot()).toEqual({ value: "a", canUndo: false, canRedo: false });
    expect(history.undo()).toEqual({ value: "a", canUndo: false, canRedo: false });
    history.push("b");
    expect(history.push("c")).toEqual({ value: "c", canUndo: true, canRedo: false });
    expect(history.undo()).toEqual({ value: "b", canUndo: true, canRedo: true });
    expect(history.undo()).toEqual({ value: "a", canUndo: false, canRedo: true });
    expect(history.redo()).toEqual({ value: "b", canUndo: true, canRedo: true });
    history.redo();
    expect(history.redo()).toEqual({ value: "c", canUndo: true, canRedo: false });
  });

  it("drops the redo tail when something new is pushed after an undo", () => {
    const history = new MaskHistory("a", 10);
    history.push("b");
    history.push("c");
    history.undo();
    history.undo();
    expect(history.push("d")).toEqual({ value: "d", canUndo: true, canRedo: false });
    expect(history.undo().value).toBe("a");
    expect(history.redo().value).toBe("d");
    expect(history.redo().canRedo).toBe(false);
  });

  it("after 50 pushes onto a limit of 50 the starting entry is gone", () => {
    const history = new MaskHistory(0, 50);
    for (let i = 1; i <= 50; i++) history.push(i);
    let snapshot = history.snapshot();
    while (snapshot.canUndo) snapshot = history.undo();
    // 51 entries were made; the oldest, the empty start, dropped out.
    expect(snapshot.value).toBe(1);
  });

  it("reset keeps only the given entry", () => {
    const history = new MaskHistory("a", 3);
    history.push("b");
    expect(history.reset("z")).toEqual({ value: "z", canUndo: false, canRedo: false });
    expect(history.redo().value).toBe("z");
  });
});
