import { act, render, screen } from "@testing-library/react";
import { type ReactElement, lazy } from "react";
import { describe, expect, it } from "vitest";
import { AppLayout } from "./layout";

describe("AppLayout", () => {
  it("shows the placeholder while a view's module loads, beside a live sidebar, under the overlays", async () => {
    let load!: (m: { default: () => ReactElement }) => void;
    const View = lazy(() => new Promise<{ default: () => ReactElement }>((r) => (load = r)));
    render(
      <AppLayout
        sidebar={<nav>sidebar</nav>}
        view={<View />}
        overlays={[<div key="a">first overlay</div>, <div key="b">second overlay</div>]}
      />,
    );
    const placeholder = document.querySelector('[data-slot="view-placeholder"]')!;
    expect(placeholder.getAttribute("aria-hidden")).toBe("true");
    expect(screen.getByRole("navigation").textContent).toBe("sidebar");
    const frame = document.querySelector('[data-slot="sidebar-wrapper"]')!;
    const [first, second] = [screen.getByText("first overlay"), screen.getByText("second overlay")];
    expect(frame.compareDocumentPosition(first) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(first.compareDocumentPosition(second) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await act(async () => load({ default: () => <p>the view</p> }));
    expect(screen.getByRole("main").textContent).toBe("the view");
  });
});
