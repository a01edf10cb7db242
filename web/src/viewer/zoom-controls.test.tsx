import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { WithEnglish } from "@/test/english";
import { ZoomControls } from "./zoom-controls";

function renderControls(props: Partial<Parameters<typeof ZoomControls>[0]> = {}) {
  const handlers = { onZoomIn: vi.fn(), onZoomOut: vi.fn(), onFit: vi.fn(), onActualSize: vi.fn() };
  render(
    <WithEnglish>
      <TooltipProvider>
        <ZoomControls zoom={1} isAtFit isAt100 {...handlers} {...props} />
      </TooltipProvider>
    </WithEnglish>,
  );
  return handlers;
}

describe("ZoomControls", () => {
  it("shows the zoom as a percentage and disables fit and 100 % where the view already is", () => {
    const h = renderControls({ zoom: 0.2, isAtFit: true, isAt100: false });
    expect(screen.getByText("20%")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Fit to window" }) as HTMLButtonElement).disabled).toBe(true);
    const actual = screen.getByTitle("Actual size") as HTMLButtonElement;
    expect(actual.disabled).toBe(false);
    fireEvent.click(actual);
    fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    fireEvent.click(screen.getByRole("button", { name: "Zoom out" }));
    expect([h.onActualSize, h.onZoomIn, h.onZoomOut].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it("with onZoomTo the level opens a menu of fit and the preset levels", () => {
    const onZoomTo = vi.fn();
    const h = renderControls({ zoom: 1.234, isAtFit: false, isAt100: false, onZoomTo });
    const level = screen.getByRole("button", { name: "Zoom level" });
    expect(level.textContent).toBe("123%");
    fireEvent.keyDown(level, { key: "Enter" });
    expect(screen.getAllByRole("menuitem").map((i) => i.textContent)).toEqual([
      "Fit to window",
      "100%",
      "150%",
      "200%",
      "400%",
      "800%",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "400%" }));
    expect(onZoomTo).toHaveBeenCalledWith(4);
    fireEvent.keyDown(screen.getByRole("button", { name: "Zoom level" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Fit to window" }));
    expect(h.onFit).toHaveBeenCalledTimes(1);
  });
});
