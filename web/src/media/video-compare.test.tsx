import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { WithEnglish } from "@/test/english";
import { type FakeMedia, installFakeMedia } from "./fake-media.test-support";
import { VideoCompare, compareInsets, splitPercent } from "./video-compare";

let media: FakeMedia;

beforeEach(() => {
  media = installFakeMedia();
  Element.prototype.setPointerCapture ??= () => {};
});

afterEach(() => {
  cleanup();
  media.restore();
  vi.restoreAllMocks();
});

const source = { url: "blob:test/source", label: "Source" };
const result = { url: "blob:test/result", label: "Result" };

function renderCompare(before = source, after = result) {
  const ui = (b: typeof source, a: typeof result) => (
    <WithEnglish>
      <TooltipProvider>
        <VideoCompare before={b} after={a} />
      </TooltipProvider>
    </WithEnglish>
  );
  const view = render(ui(before, after));
  const videos = () => {
    const [b, a] = [...document.querySelectorAll("video")];
    return { before: b, after: a };
  };
  act(() => {
    media.loaded(videos().before, { duration: 4 });
    media.loaded(videos().after, { duration: 4 });
  });
  const layer = (slot: string) => document.querySelector(`[data-slot='video-compare-${slot}']`) as HTMLElement;
  return {
    videos,
    rerender: (b: typeof source, a: typeof result) => view.rerender(ui(b, a)),
    afterClip: () => layer("after").style.clipPath,
    beforeClip: () => layer("before").style.clipPath,
    handle: () => layer("handle"),
    hint: () => screen.queryByText("Pause for an exact comparison"),
    playButton: () => screen.getByRole("button", { name: "Play / pause" }),
  };
}

describe("compare insets", () => {
  it.each([
    [0, "inset(0 100% 0 0)", "inset(0 0 0 0%)"],
    [50, "inset(0 50% 0 0)", "inset(0 0 0 50%)"],
    [100, "inset(0 0% 0 0)", "inset(0 0 0 100%)"],
  ])("at %s %% clip the result to %s and the source to %s", (split, after, before) => {
    expect(compareInsets(split)).toEqual({ after, before });
  });

  it.each([
    [200, 25],
    [100, 0],
    [40, 0],
    [500, 100],
    [900, 100],
  ])("a pointer at x = %s over a frame from 100 to 500 splits at %s %%", (x, split) => {
    expect(splitPercent(x, 100, 400)).toBe(split);
  });

  it("keeps the middle for a frame without a width", () => {
    expect(splitPercent(200, 100, 0)).toBe(50);
  });
});

describe("VideoCompare", () => {
  it("plays the result with sound and the source muted, and moves the split with the handle", () => {
    const c = renderCompare();
    expect([c.videos().after.muted, c.videos().before.muted]).toEqual([false, true]);
    expect([c.afterClip(), c.beforeClip()]).toEqual(["inset(0 50% 0 0)", "inset(0 0 0 50%)"]);

    const frame = document.querySelector("[data-slot='video-compare-frame']") as HTMLElement;
    vi.spyOn(frame, "getBoundingClientRect").mockReturnValue({ left: 100, width: 400 } as DOMRect);
    fireEvent.pointerDown(c.handle(), { button: 0, pointerId: 1, clientX: 200 });
    expect([c.afterClip(), c.beforeClip()]).toEqual(["inset(0 75% 0 0)", "inset(0 0 0 25%)"]);
    fireEvent.pointerMove(c.handle(), { pointerId: 1, clientX: 40 });
    expect(c.afterClip()).toBe("inset(0 100% 0 0)");
    fireEvent.pointerUp(c.handle(), { pointerId: 1, clientX: 40 });
    // Released: moving on no longer drags.
    fireEvent.pointerMove(c.handle(), { pointerId: 1, clientX: 300 });
    expect(c.afterClip()).toBe("inset(0 100% 0 0)");
  });

  it("plays and pauses both, with the hint while playing", () => {
    const c = renderCompare();
    expect(c.hint()).toBeNull();
    fireEvent.click(c.playButton());
    expect([c.videos().after.paused, c.videos().before.paused]).toEqual([false, false]);
    expect(c.hint()).not.toBeNull();
    fireEvent.click(c.playButton());
    expect([c.videos().after.paused, c.videos().before.paused]).toEqual([true, true]);
    expect(c.hint()).toBeNull();
  });

  it.each([
    [0, 1.0, 1.0],
    [0.95, 1.0, 0.95],
    [1.13, 1.0, 1.0],
    [1.11, 1.0, 1.11],
  ])("sets the source at %s s to the result's %s s only when more than 0.12 s off (→ %s)", (sourceTime, masterTime, expected) => {
    const c = renderCompare();
    c.videos().before.currentTime = sourceTime;
    act(() => media.timeUpdate(c.videos().after, masterTime));
    expect(c.videos().before.currentTime).toBe(expected);
  });

  it("seeks both, and restarts both from 0 at the result's end", () => {
    const c = renderCompare();
    const thumb = screen.getByRole("slider", { name: "Seek" });
    fireEvent.keyDown(thumb, { key: "End" });
    expect([c.videos().after.currentTime, c.videos().before.currentTime]).toEqual([4, 4]);

    fireEvent.click(c.playButton());
    act(() => media.ended(c.videos().after));
    const { after, before } = c.videos();
    expect([after.currentTime, before.currentTime, after.paused, before.paused]).toEqual([0, 0, false, false]);
  });

  it("starts new videos with the split in the middle and the time at 0", () => {
    const c = renderCompare();
    const frame = document.querySelector("[data-slot='video-compare-frame']") as HTMLElement;
    vi.spyOn(frame, "getBoundingClientRect").mockReturnValue({ left: 0, width: 400 } as DOMRect);
    fireEvent.pointerDown(c.handle(), { button: 0, pointerId: 1, clientX: 100 });
    act(() => media.timeUpdate(c.videos().after, 2.5));
    expect(screen.getByText("0:02.50 / 0:04.00")).toBeTruthy();

    c.rerender(source, { url: "blob:test/result-2", label: "Result" });
    expect(c.afterClip()).toBe("inset(0 50% 0 0)");
    expect(screen.getByText("0:00.00 / 0:00.00")).toBeTruthy();
  });
});
