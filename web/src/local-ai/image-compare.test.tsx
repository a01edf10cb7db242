import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { TooltipProvider } from "@/components/ui/tooltip";
import { WithEnglish as English, englishI18n } from "@/test/english";
import {
  type CompareMode,
  ImageCompare,
  SingleImageView,
  SplitCompareView,
  available_compare_modes,
  split_position,
} from "./image-compare";

const t = (key: string) => englishI18n.t(key);

const WithEnglish = ({ children }: { children: ReactNode }) => (
  <English>
    <TooltipProvider>{children}</TooltipProvider>
  </English>
);
const BEFORE = { url: "blob:before", label: "Before — Original" };
const AFTER = { url: "blob:after", label: "After — Upscaled" };

const slot = (name: string) => document.querySelector(`[data-slot="${name}"]`) as HTMLElement | null;

// jsdom lays nothing out: every element is 800 × 600 at x 100, and an image has the natural
// size the test gives it when it "loads".
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
    left: 100,
    top: 0,
    width: 800,
    height: 600,
    right: 900,
    bottom: 600,
    x: 100,
    y: 0,
  } as DOMRect);
  Element.prototype.setPointerCapture ??= () => undefined;
});
afterEach(() => vi.restoreAllMocks());

function load(image: HTMLImageElement, width: number, height: number) {
  Object.defineProperty(image, "naturalWidth", { value: width, configurable: true });
  Object.defineProperty(image, "naturalHeight", { value: height, configurable: true });
  Object.defineProperty(image, "complete", { value: true, configurable: true });
  fireEvent.load(image);
}

describe("compare modes", () => {
  it("offers After, Before and Compare for two images, the one image's mode for one, none for none", () => {
    const cases: [unknown, unknown, CompareMode[]][] = [
      [BEFORE, AFTER, ["after", "before", "compare"]],
      [null, AFTER, ["after"]],
      [BEFORE, null, ["before"]],
      [null, null, []],
    ];
    for (const [before, after, modes] of cases) expect(available_compare_modes(before, after)).toEqual(modes);
  });

  it("shows a stored compare mode with one image as that image, without a toggle", () => {
    render(<ImageCompare before={BEFORE} after={null} mode="compare" onModeChange={() => undefined} />, { wrapper: WithEnglish });
    expect(slot("image-compare")?.dataset.mode).toBe("before");
    expect(screen.getByAltText(BEFORE.label)).toBeTruthy();
    expect(slot("image-compare-header")).toBeNull();
    expect(slot("split-compare-view")).toBeNull();
  });

  it("offers the three modes in order and changes only to another one", () => {
    const onModeChange = vi.fn();
    render(<ImageCompare before={BEFORE} after={AFTER} mode="after" onModeChange={onModeChange} />, { wrapper: WithEnglish });
    const items = screen.getAllByRole("radio");
    expect(items.map((item) => item.textContent)).toEqual([t("imageCompare.after"), t("imageCompare.before"), t("imageCompare.compare")]);
    expect(screen.getByAltText(AFTER.label)).toBeTruthy();
    fireEvent.click(items[0]);
    expect(onModeChange).not.toHaveBeenCalled();
    fireEvent.click(items[2]);
    expect(onModeChange).toHaveBeenCalledWith("compare");
  });

  it("draws nothing without images and actions, and the header for actions alone", () => {
    const { rerender } = render(<ImageCompare before={null} after={null} mode="after" onModeChange={() => undefined} />, {
      wrapper: WithEnglish,
    });
    expect(slot("image-compare")).toBeNull();
    rerender(
      <ImageCompare before={null} after={AFTER} mode="after" onModeChange={() => undefined} headerActions={<button type="button">act</button>} />,
    );
    expect(slot("image-compare-header")).toBeTruthy();
    expect(screen.queryByRole("radio")).toBeNull();
    expect(screen.getByRole("button", { name: "act" })).toBeTruthy();
  });
});

describe("SplitCompareView", () => {
  const clips = () => [slot("split-compare-before")!.style.clipPath, slot("split-compare-after")!.style.clipPath];
  const transform = () => (slot("split-compare-before")!.firstElementChild as HTMLElement).style.transform;

  function setup() {
    const view = render(<SplitCompareView before={BEFORE} after={AFTER} />, { wrapper: WithEnglish });
    act(() => load(screen.getByAltText(BEFORE.label) as HTMLImageElement, 1000, 800));
    return view;
  }

  it("puts the line where the strip is dragged, clamped to the edges", () => {
    expect([split_position(500, 100, 800), split_position(-50, 100, 800), split_position(2000, 100, 800)]).toEqual([
      50, 0, 100,
    ]);
    setup();
    expect(clips()).toEqual(["inset(0 0 0 50%)", "inset(0 50% 0 0)"]);
    const strip = slot("split-compare-handle")!;
    fireEvent.pointerDown(strip, { pointerId: 1, button: 0, clientX: 300 });
    expect(clips()).toEqual(["inset(0 0 0 25%)", "inset(0 75% 0 0)"]);
    fireEvent.pointerMove(strip, { pointerId: 1, clientX: -400 });
    expect(clips()).toEqual(["inset(0 0 0 0%)", "inset(0 100% 0 0)"]);
    fireEvent.pointerMove(strip, { pointerId: 1, clientX: 5000 });
    expect(clips()).toEqual(["inset(0 0 0 100%)", "inset(0 0% 0 0)"]);
    fireEvent.pointerUp(strip, { pointerId: 1, clientX: 5000 });
    // Released: moving no longer drags.
    fireEvent.pointerMove(strip, { pointerId: 1, clientX: 500 });
    expect(clips()[0]).toBe("inset(0 0 0 100%)");
  });

  it("captures the pointer on the strip without panning, while a drag elsewhere pans both layers", () => {
    setup();
    fireEvent.click(screen.getByRole("button", { name: "100%" }));
    const capture = vi.spyOn(Element.prototype, "setPointerCapture");
    const start = transform();
    const strip = slot("split-compare-handle")!;
    fireEvent.pointerDown(strip, { pointerId: 1, button: 0, clientX: 500, clientY: 300 });
    fireEvent.pointerMove(strip, { pointerId: 1, clientX: 560, clientY: 340 });
    fireEvent.pointerUp(strip, { pointerId: 1, clientX: 560, clientY: 340 });
    expect(capture.mock.contexts).toEqual([strip]);
    expect(transform()).toBe(start);

    const viewport = slot("split-compare-viewport")!;
    fireEvent.pointerDown(viewport, { pointerId: 2, button: 0, clientX: 500, clientY: 300 });
    fireEvent.pointerMove(viewport, { pointerId: 2, button: 0, clientX: 560, clientY: 340 });
    expect(transform()).not.toBe(start);
    const after = slot("split-compare-after")!.firstElementChild as HTMLElement;
    expect(after.style.transform).toBe(transform());
  });

  it("sizes both layers by the before image and starts over in the middle when an image changes", () => {
    const view = setup();
    const layers = ["split-compare-before", "split-compare-after"].map((s) => slot(s)!.firstElementChild as HTMLElement);
    expect(layers.map((l) => [l.style.width, l.style.height])).toEqual([
      ["1000px", "800px"],
      ["1000px", "800px"],
    ]);
    fireEvent.pointerDown(slot("split-compare-handle")!, { pointerId: 1, button: 0, clientX: 200 });
    expect(clips()[0]).toBe("inset(0 0 0 12.5%)");
    // A new after image: the before image is measured again, since it does not load anew.
    view.rerender(<SplitCompareView before={BEFORE} after={{ ...AFTER, url: "blob:other" }} />);
    expect(clips()[0]).toBe("inset(0 0 0 50%)");
    expect((slot("split-compare-before")!.firstElementChild as HTMLElement).style.width).toBe("1000px");
  });
});

describe("SingleImageView", () => {
  it("fits on load, reports the size, pins its zoom controls off the fit and starts over for a new image", () => {
    const onNaturalSize = vi.fn();
    const view = render(<SingleImageView src="blob:one" label="After" onNaturalSize={onNaturalSize} />, { wrapper: WithEnglish });
    const content = () => (screen.getByAltText("After").parentElement as HTMLElement).style;
    expect(slot("single-image-view")?.getAttribute("dir")).toBe("ltr");
    act(() => load(screen.getByAltText("After") as HTMLImageElement, 1600, 1200));
    expect(onNaturalSize).toHaveBeenCalledWith({ width: 1600, height: 1200 });
    expect([content().width, content().transform]).toEqual(["1600px", "translate3d(0px, 0px, 0) scale(0.5)"]);
    expect(slot("floating-zoom-controls")?.dataset.pinned).toBeUndefined();
    fireEvent.click(screen.getByRole("button", { name: t("zoomControls.zoomIn") }));
    expect(slot("floating-zoom-controls")?.dataset.pinned).toBe("true");

    view.rerender(<SingleImageView src="blob:two" label="After" onNaturalSize={onNaturalSize} />);
    expect([content().width, content().transform]).toEqual(["", "translate3d(0px, 0px, 0) scale(1)"]);
  });
});
