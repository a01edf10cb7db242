import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "@/state/settings-store";
import { DEFAULT_SHORTCUTS } from "@/state/shortcut-actions";
import { WithEnglish } from "@/test/english";
import { type PanZoom, type UsePanZoomOptions, usePanZoom } from "./use-pan-zoom";

// jsdom lays nothing out: the viewport's size comes from its data attributes, the media's
// rectangle from the current transform, and resizes are delivered by hand.
const observers: (() => void)[] = [];
class ManualResizeObserver {
  constructor(private callback: () => void) {}
  observe() {
    observers.push(this.callback);
  }
  unobserve() {}
  disconnect() {
    observers.splice(observers.indexOf(this.callback), 1);
  }
}

let api: PanZoom;

function Viewer({ options }: { options?: UsePanZoomOptions }) {
  api = usePanZoom(options);
  return (
    <div {...api.viewportProps} data-testid="viewport" data-w="800" data-h="600">
      <div style={api.contentStyle}>
        <img ref={api.imgRef} alt="" />
      </div>
      <input data-testid="prompt" />
    </div>
  );
}

const offset = () => {
  const m = /translate3d\((-?[\d.e-]+)px, (-?[\d.e-]+)px, 0\)/.exec(String(api.contentStyle.transform))!;
  return { x: Number(m[1]), y: Number(m[2]) };
};

function setup(options?: UsePanZoomOptions, natural: [number, number] = [400, 300]) {
  const utils = render(<Viewer options={options} />, { wrapper: WithEnglish });
  const viewport = utils.getByTestId("viewport");
  act(() => api.setNaturalDimensions(...natural));
  return { ...utils, viewport };
}

const pointer = (type: "pointerDown" | "pointerMove" | "pointerUp", el: Element, x: number, y: number, button = 0) =>
  fireEvent[type](el, { pointerId: 1, button, clientX: x, clientY: y });

describe("usePanZoom", () => {
  beforeEach(() => {
    vi.stubGlobal("ResizeObserver", ManualResizeObserver);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return Number(this.dataset.w ?? 0);
    });
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return Number(this.dataset.h ?? 0);
    });
    vi.spyOn(HTMLImageElement.prototype, "getBoundingClientRect").mockImplementation(() => {
      const { x, y } = offset();
      const { width, height } = api.naturalSize;
      return { left: x, top: y, width: width * api.zoom, height: height * api.zoom } as DOMRect;
    });
    Element.prototype.setPointerCapture = () => {};
    act(() => {
      useSettingsStore.setState({ shortcuts: { ...DEFAULT_SHORTCUTS } });
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    observers.length = 0;
  });

  it("fits a small image at 100 % centred, a wide one at 0.2", () => {
    setup();
    expect([api.zoom, api.fitZoom, api.isAtFit, api.isAt100]).toEqual([1, 1, true, true]);
    expect(offset()).toEqual({ x: 200, y: 150 });
    expect(api.cursor).toBe("default");
    expect(api.contentStyle).toMatchObject({ width: 400, height: 300, transformOrigin: "0 0", transition: "none" });

    act(() => api.resetView());
    expect([api.zoom, api.naturalSize.width, api.contentStyle.width]).toEqual([1, 0, undefined]);
    act(() => api.setNaturalDimensions(4000, 1000));
    expect(api.zoom).toBeCloseTo(0.2, 9);
    expect(offset().y).toBeCloseTo(200, 9);
    expect([api.isAtFit, api.isAt100]).toEqual([true, false]);
  });

  it("wheel zoom keeps the pixel under the pointer and stops at 16", () => {
    const { viewport } = setup(undefined, [1600, 1200]);
    const pointAt = (px: number, py: number) => ({ x: (px - offset().x) / api.zoom, y: (py - offset().y) / api.zoom });
    // Over the top-left quarter of the fitted image.
    const before = pointAt(250, 180);
    const wheel = new WheelEvent("wheel", { deltaY: -1, clientX: 250, clientY: 180, cancelable: true });
    act(() => void viewport.dispatchEvent(wheel));
    expect(wheel.defaultPrevented).toBe(true);
    expect(api.zoom).toBeCloseTo(0.575, 9);
    expect(pointAt(250, 180).x).toBeCloseTo(before.x, 6);
    expect(pointAt(250, 180).y).toBeCloseTo(before.y, 6);
    expect(api.cursor).toBe("grab");

    for (let i = 0; i < 40; i++) fireEvent.wheel(viewport, { deltaY: -1, clientX: 250, clientY: 180 });
    expect(api.zoom).toBe(16);
    const at16 = offset();
    fireEvent.wheel(viewport, { deltaY: -1, clientX: 250, clientY: 180 });
    expect(offset()).toEqual(at16);
    expect(api.cursor).toBe("grab");
    fireEvent.wheel(viewport, { deltaY: 1, clientX: 250, clientY: 180 });
    expect(api.zoom).toBeCloseTo(16 / 1.15, 9);
  });

  it("a press within 4 px is a click in natural pixels; a longer drag pans by the full distance", () => {
    const onLeftClick = vi.fn();
    const { viewport } = setup({ onLeftClick });
    pointer("pointerDown", viewport, 300, 250);
    pointer("pointerMove", viewport, 303, 250);
    pointer("pointerUp", viewport, 303, 250);
    expect(onLeftClick).toHaveBeenCalledWith({ x: 103, y: 100 });
    expect(offset()).toEqual({ x: 200, y: 150 });

    act(() => api.zoomTo(4));
    onLeftClick.mockClear();
    const start = offset();
    pointer("pointerDown", viewport, 300, 250);
    pointer("pointerMove", viewport, 305, 250);
    expect(api.isPanning).toBe(true);
    expect(api.cursor).toBe("grabbing");
    expect(offset()).toEqual({ x: start.x + 5, y: start.y });
    // Pulling far to the right cannot uncover the left edge.
    pointer("pointerMove", viewport, 5000, 250);
    expect(offset().x).toBe(0);
    pointer("pointerUp", viewport, 5000, 250);
    expect(onLeftClick).not.toHaveBeenCalled();
    expect(api.isPanning).toBe(false);
  });

  it("with the left button left to the caller only the middle button pans", () => {
    const onLeftClick = vi.fn();
    const { viewport } = setup({ onLeftClick, leftButton: "none" });
    act(() => api.zoomTo(4));
    const start = offset();
    pointer("pointerDown", viewport, 300, 250);
    pointer("pointerMove", viewport, 340, 250);
    pointer("pointerUp", viewport, 340, 250);
    expect(offset()).toEqual(start);
    expect(onLeftClick).not.toHaveBeenCalled();

    pointer("pointerDown", viewport, 300, 250, 1);
    pointer("pointerMove", viewport, 340, 250, 1);
    pointer("pointerUp", viewport, 340, 250, 1);
    expect(offset()).toEqual({ x: start.x + 40, y: start.y });
  });

  it("double-click goes between the fit zoom and 100 % about the pointer", () => {
    const { viewport } = setup(undefined, [4000, 1000]);
    fireEvent.doubleClick(viewport, { clientX: 400, clientY: 300 });
    expect(api.zoom).toBe(1);
    expect(api.contentStyle.transition).toContain("140ms");
    // The natural point under the pointer, (2000, 500), stays there.
    expect(offset()).toEqual({ x: 400 - 2000, y: 300 - 500 });
    fireEvent.doubleClick(viewport, { clientX: 100, clientY: 100 });
    expect(api.zoom).toBeCloseTo(0.2, 9);
  });

  it("a fitted view stays fitted when the viewport grows; a zoomed one keeps its zoom", () => {
    const { viewport } = setup(undefined, [1600, 1200]);
    expect(api.zoom).toBe(0.5);
    viewport.dataset.w = "1200";
    viewport.dataset.h = "900";
    act(() => observers.forEach((o) => o()));
    expect(api.zoom).toBe(0.75);
    expect(api.isAtFit).toBe(true);

    act(() => api.zoomTo(2));
    viewport.dataset.w = "1600";
    viewport.dataset.h = "1200";
    act(() => observers.forEach((o) => o()));
    expect(api.zoom).toBe(2);
    expect(api.fitZoom).toBe(1);
  });

  it("answers the viewer shortcuts, except in text fields and behind a dialog", () => {
    const { getByTestId } = setup(undefined, [1600, 1200]);
    fireEvent.keyDown(window, { key: "=" });
    expect(api.zoom).toBeCloseTo(0.625, 9);
    fireEvent.keyDown(window, { key: "1" });
    expect(api.zoom).toBe(1);
    const x = offset().x;
    fireEvent.keyDown(window, { key: "ArrowRight", shiftKey: true });
    expect(offset().x).toBe(x - 80);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(offset().x).toBe(x - 80);
    fireEvent.keyDown(window, { key: "0" });
    expect(api.zoom).toBe(0.5);

    fireEvent.keyDown(getByTestId("prompt"), { key: "+" });
    expect(api.zoom).toBe(0.5);

    const dialog = document.createElement("div");
    dialog.dataset.slot = "dialog-content";
    document.body.append(dialog);
    fireEvent.keyDown(window, { key: "+" });
    expect(api.zoom).toBe(0.5);
    dialog.remove();

    // A rebinding takes effect at once; the key the earlier action now holds wins.
    act(() => {
      useSettingsStore.getState().setShortcut("zoomOut", "+");
    });
    fireEvent.keyDown(window, { key: "+" });
    expect(api.zoom).toBeCloseTo(0.625, 9);
  });

  it("ignores keys when its shortcuts are off", () => {
    setup({ shortcuts: false }, [1600, 1200]);
    fireEvent.keyDown(window, { key: "+" });
    expect(api.zoom).toBe(0.5);
  });
});
