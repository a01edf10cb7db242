import { describe, expect, it } from "vitest";
import { INITIAL_TRANSFORM, MAX_ZOOM, MIN_ZOOM, clampZoom, fitZoomFor, placeTransform, zoomAbout } from "./pan-zoom-math";

const viewport = { width: 800, height: 600 };

describe("pan and zoom arithmetic", () => {
  it("fits without enlarging and centres what fits", () => {
    const cases: [number, number, number, number, number][] = [
      // natural width, height → fit zoom, placed x, y
      [400, 300, 1, 200, 150],
      [4000, 1000, 0.2, 0, 200],
      [800, 6000, 0.1, 360, 0],
      [1600, 1200, 0.5, 0, 0],
      // far too large: the smallest zoom, and the media then overhangs from the top-left.
      [100000, 100000, MIN_ZOOM, 0, 0],
    ];
    for (const [w, h, zoom, x, y] of cases) {
      const natural = { width: w, height: h };
      const fit = fitZoomFor(natural, viewport);
      expect(fit, `${w}x${h}`).toBeCloseTo(zoom, 9);
      const placed = placeTransform({ scale: fit, x: 0, y: 0 }, natural, viewport);
      expect([placed.x, placed.y], `${w}x${h}`).toEqual([expect.closeTo(x, 9), expect.closeTo(y, 9)]);
    }
    expect(fitZoomFor({ width: 0, height: 0 }, viewport)).toBe(1);
  });

  it("keeps a zoomed-in media over the whole viewport", () => {
    const natural = { width: 400, height: 300 };
    // At 4x the media is 1600 by 1200: offsets stay within [-800, 0] and [-600, 0].
    expect(placeTransform({ scale: 4, x: 50, y: -2000 }, natural, viewport)).toEqual({ scale: 4, x: 0, y: -600 });
    expect(placeTransform({ scale: 4, x: -300, y: -10 }, natural, viewport)).toEqual({ scale: 4, x: -300, y: -10 });
    // Wider than the viewport but not taller: centred vertically only.
    expect(placeTransform({ scale: 2.5, x: -900, y: 0 }, { width: 400, height: 200 }, viewport)).toEqual({
      scale: 2.5,
      x: -200,
      y: 50,
    });
    // Unknown size leaves the transform as it is.
    const t = { scale: 3, x: 12, y: 34 };
    expect(placeTransform(t, { width: 0, height: 0 }, viewport)).toBe(t);
  });

  it("zooms about a point, keeping the media point under it, within the limits", () => {
    const start = { scale: 1, x: 200, y: 150 };
    const next = zoomAbout(start, 300, 200, 1.15)!;
    // The natural point (100, 50) stays under (300, 200).
    expect((300 - next.x) / next.scale).toBeCloseTo(100, 9);
    expect((200 - next.y) / next.scale).toBeCloseTo(50, 9);
    expect(next.scale).toBeCloseTo(1.15, 9);

    const top = zoomAbout({ scale: 15, x: 0, y: 0 }, 10, 10, 15 * 1.15)!;
    expect(top.scale).toBe(MAX_ZOOM);
    expect(zoomAbout(top, 10, 10, MAX_ZOOM * 1.15)).toBeNull();
    expect(zoomAbout(INITIAL_TRANSFORM, 0, 0, 0.001)!.scale).toBe(MIN_ZOOM);
    expect([clampZoom(-1), clampZoom(3), clampZoom(99)]).toEqual([MIN_ZOOM, 3, MAX_ZOOM]);
  });
});
