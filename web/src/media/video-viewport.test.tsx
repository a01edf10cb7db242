import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useSettingsStore } from "@/state/settings-store";
import { DEFAULT_SHORTCUTS } from "@/state/shortcut-actions";
import { WithEnglish } from "@/test/english";
import { type FakeMedia, installFakeMedia } from "./fake-media.test-support";
import { VideoViewport } from "./video-viewport";

let media: FakeMedia;

function Wrap({ children }: { children: ReactNode }) {
  return (
    <WithEnglish>
      <TooltipProvider>{children}</TooltipProvider>
    </WithEnglish>
  );
}

function renderViewport(around: (viewport: ReactNode) => ReactNode = (v) => v, src = "blob:test/1") {
  const onTimeChange = vi.fn();
  const onNaturalSize = vi.fn();
  let element: HTMLVideoElement | null = null;
  const ui = (url: string) => (
    <Wrap>
      {around(
        <VideoViewport
          src={url}
          videoRef={(v) => {
            element = v ?? element;
          }}
          onTimeChange={onTimeChange}
          onNaturalSize={onNaturalSize}
        />,
      )}
    </Wrap>
  );
  const view = render(ui(src));
  const video = () => element as unknown as HTMLVideoElement;
  act(() => media.loaded(video(), { duration: 10, width: 640, height: 360 }));
  return {
    video,
    onTimeChange,
    onNaturalSize,
    rerender: (url: string) => view.rerender(ui(url)),
    shownTime: () => document.querySelector("[data-slot='video-time']")?.textContent,
    counter: () => document.querySelector("[data-slot='video-viewport-frame-counter']")?.textContent,
  };
}

beforeEach(() => {
  media = installFakeMedia();
  useSettingsStore.setState({ shortcuts: { ...DEFAULT_SHORTCUTS } });
});

afterEach(() => {
  cleanup();
  media.restore();
});

describe("VideoViewport", () => {
  it("reports the natural size and shows the time and frame counter at 30 fps until measured", () => {
    const p = renderViewport();
    expect(p.onNaturalSize).toHaveBeenCalledWith({ width: 640, height: 360 });
    act(() => media.timeUpdate(p.video(), 6.5));
    expect(p.shownTime()).toBe("0:06.50 / 0:10.00");
    expect(p.counter()).toBe("195/300 · 30 fps");
    expect(p.onTimeChange).toHaveBeenLastCalledWith(6.5, 10);
  });

  it("steps by frames from the buttons, pausing first", () => {
    const p = renderViewport();
    act(() => void p.video().play());
    act(() => media.timeUpdate(p.video(), 1.0));
    fireEvent.click(screen.getByRole("button", { name: "Next frame" }));
    expect(p.video().paused).toBe(true);
    expect(p.video().currentTime).toBeCloseTo(31 / 30 + 1 / 60, 9);
    fireEvent.click(screen.getByRole("button", { name: "Previous frame" }));
    fireEvent.click(screen.getByRole("button", { name: "Previous frame" }));
    expect(p.video().currentTime).toBeCloseTo(29 / 30 + 1 / 60, 9);
    expect(p.shownTime()).toBe("0:00.98 / 0:10.00");
  });

  it("measures the frame rate from presented frames and steps by it", () => {
    const p = renderViewport();
    // A long first interval, then 1/24 s steps: the median gives 24.
    act(() => {
      media.presentFrame(p.video(), 0);
      media.presentFrame(p.video(), 0.54);
      for (let i = 1; i <= 11; i += 1) media.presentFrame(p.video(), 0.54 + i / 24);
    });
    expect(p.counter()).toMatch(/· 24 fps$/);
    act(() => media.timeUpdate(p.video(), 1.0));
    fireEvent.click(screen.getByRole("button", { name: "Next frame" }));
    expect(p.video().currentTime).toBeCloseTo(1.0625, 9);
  });

  it("keeps 30 fps where the engine reports no frames", () => {
    media.restore();
    media = installFakeMedia({ frameCallbacks: false });
    const p = renderViewport();
    expect(p.counter()).toBe("0/300 · 30 fps");
  });

  describe("keys", () => {
    const outside = (viewport: ReactNode) => (
      <>
        {viewport}
        <input aria-label="prompt" />
        <textarea aria-label="notes" />
        <select aria-label="choice">
          <option>a</option>
        </select>
        <div aria-label="editor" contentEditable="true" suppressContentEditableWarning>
          text
        </div>
      </>
    );

    it.each([
      ["the page", true, () => document.body],
      ["an input", false, () => screen.getByLabelText("prompt")],
      ["a text area", false, () => screen.getByLabelText("notes")],
      ["a select", false, () => screen.getByLabelText("choice")],
      ["an editable element", false, () => screen.getByLabelText("editor")],
    ])("a press in %s steps the video: %s", (_, handled, target) => {
      const p = renderViewport(outside);
      act(() => media.timeUpdate(p.video(), 1.0));
      fireEvent.keyDown(target(), { key: "." });
      expect(p.video().currentTime !== 1.0).toBe(handled);
    });

    it("is ignored while a dialog without the viewport is open, not one that holds it", () => {
      const other = renderViewport((v) => (
        <>
          {v}
          <div data-slot="dialog-content" />
        </>
      ));
      act(() => media.timeUpdate(other.video(), 1.0));
      fireEvent.keyDown(document.body, { key: "." });
      expect(other.video().currentTime).toBe(1.0);
      cleanup();

      const inside = renderViewport((v) => <div data-slot="dialog-content">{v}</div>);
      act(() => media.timeUpdate(inside.video(), 1.0));
      fireEvent.keyDown(document.body, { key: "." });
      expect(inside.video().currentTime).toBeCloseTo(1.05, 9);
    });

    it("plays and pauses, steps back, and follows a changed binding at once", () => {
      const p = renderViewport();
      fireEvent.keyDown(document.body, { key: " " });
      expect(p.video().paused).toBe(false);
      fireEvent.keyDown(document.body, { key: " " });
      expect(p.video().paused).toBe(true);

      act(() => media.timeUpdate(p.video(), 1.0));
      fireEvent.keyDown(document.body, { key: "," });
      expect(p.video().currentTime).toBeCloseTo(29 / 30 + 1 / 60, 9);

      act(() => {
        useSettingsStore.getState().setShortcut("nextFrame", "n");
      });
      fireEvent.keyDown(document.body, { key: "." });
      expect(p.video().currentTime).toBeCloseTo(29 / 30 + 1 / 60, 9);
      fireEvent.keyDown(document.body, { key: "n" });
      expect(p.video().currentTime).toBeCloseTo(30 / 30 + 1 / 60, 9);
    });
  });

  describe("loops", () => {
    it("jumps into the A/B loop when the time leaves it, and clears it", () => {
      const p = renderViewport();
      act(() => media.timeUpdate(p.video(), 2));
      fireEvent.click(screen.getByRole("button", { name: "Set loop start (A)" }));
      act(() => media.timeUpdate(p.video(), 4));
      fireEvent.click(screen.getByRole("button", { name: "Set loop end (B)" }));
      // At the later end: back to A.
      act(() => media.timeUpdate(p.video(), 4));
      expect(p.video().currentTime).toBe(2);

      act(() => media.timeUpdate(p.video(), 1.8));
      expect(p.video().currentTime).toBe(1.8);
      act(() => media.timeUpdate(p.video(), 1.7));
      expect(p.video().currentTime).toBe(2);
      act(() => media.timeUpdate(p.video(), 4.1));
      expect(p.video().currentTime).toBe(2);

      fireEvent.click(screen.getByRole("button", { name: "Clear loop" }));
      act(() => media.timeUpdate(p.video(), 4.1));
      expect(p.video().currentTime).toBe(4.1);
    });

    it("restarts at the end only with the loop toggle on and no A/B loop", () => {
      const p = renderViewport();
      act(() => void p.video().play());
      act(() => media.ended(p.video()));
      expect([p.video().currentTime, p.video().paused]).toEqual([0, false]);

      fireEvent.click(screen.getByRole("button", { name: "Loop" }));
      act(() => media.ended(p.video()));
      expect([p.video().currentTime, p.video().paused]).toEqual([10, true]);

      fireEvent.click(screen.getByRole("button", { name: "Loop" }));
      act(() => media.timeUpdate(p.video(), 3));
      fireEvent.click(screen.getByRole("button", { name: "Set loop start (A)" }));
      act(() => media.ended(p.video()));
      expect(p.video().paused).toBe(true);
    });

    it("forgets the loop and the time for a new source", () => {
      const p = renderViewport();
      act(() => media.timeUpdate(p.video(), 3));
      fireEvent.click(screen.getByRole("button", { name: "Set loop start (A)" }));
      expect((screen.getByRole("button", { name: "Clear loop" }) as HTMLButtonElement).disabled).toBe(false);

      p.rerender("blob:test/2");
      expect((screen.getByRole("button", { name: "Clear loop" }) as HTMLButtonElement).disabled).toBe(true);
      expect(p.shownTime()).toBe("0:00.00 / 0:00.00");
    });
  });
});
