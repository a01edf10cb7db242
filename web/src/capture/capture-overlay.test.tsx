import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { WithTranslations, testI18n } from "@/test/i18n";
import { OVERLAY_BACKGROUND_EVENT } from "./capture-events";
import { CaptureOverlay } from "./capture-overlay";

const PNG = "iVBORw0KGgoAAAANSUhEUg==";

async function mount() {
  const fake = installFakeTransport({
    "plugin:window|outer_position": () => ({ x: -1920, y: 0 }),
    "plugin:window|hide": () => null,
    "plugin:window|close": () => null,
    capture_region_global: () => PNG,
  });
  const view = render(
    <WithTranslations>
      <CaptureOverlay />
    </WithTranslations>,
  );
  await act(async () => undefined);
  const root = view.container.querySelector<HTMLElement>('[data-slot="capture-overlay"]')!;
  return { fake, root, ...view };
}

const regionCaptures = (fake: ReturnType<typeof installFakeTransport>) =>
  fake.callsTo("capture_region_global").filter((c) => (c.args as { width: number }).width !== 26);

describe("CaptureOverlay", () => {
  beforeEach(() => {
    Object.defineProperty(window, "devicePixelRatio", { value: 1.5, configurable: true });
    vi.spyOn(performance, "now").mockReturnValue(10_000);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("takes the keys, and captures a drag from the lower right in desktop pixels after hiding", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    const { fake, root } = await mount();
    expect(document.activeElement).toBe(root);
    fireEvent.mouseDown(root, { clientX: 300, clientY: 200 });
    fireEvent.mouseMove(root, { clientX: 100, clientY: 100 });
    const selection = root.querySelector<HTMLElement>('[data-slot="capture-selection"]')!;
    expect([selection.style.left, selection.style.top, selection.style.width, selection.style.height]).toEqual([
      "100px", "100px", "200px", "100px",
    ]);
    await act(async () => {
      fireEvent.mouseUp(root, { clientX: 100, clientY: 100 });
    });
    expect(root.textContent).toContain(testI18n.t("captureOverlay.capturing"));
    expect(fake.callsTo("plugin:window|hide")).toHaveLength(1);
    expect(regionCaptures(fake)).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(regionCaptures(fake).map((c) => c.args)).toEqual([{ x: -1770, y: 150, width: 300, height: 150 }]);
    expect(fake.callsTo("plugin:event|emit_to").at(-1)?.args).toEqual({
      target: "main",
      event: "capture:completed",
      payload: { dataUrl: `data:image/png;base64,${PNG}` },
    });
    expect(fake.calls.at(-1)?.cmd).toBe("plugin:window|close");
  });

  it("clears a click or a 3 × 50 drag and stays open for another drag", async () => {
    const { fake, root } = await mount();
    for (const [dx, dy] of [[0, 0], [3, 50]]) {
      await act(async () => {
        fireEvent.mouseDown(root, { clientX: 10, clientY: 10 });
        fireEvent.mouseMove(root, { clientX: 10 + dx, clientY: 10 + dy });
        fireEvent.mouseUp(root);
      });
      expect(root.querySelector('[data-slot="capture-selection"]')).toBeNull();
    }
    expect(root.textContent).toContain(testI18n.t("captureOverlay.dragToSelect"));
    expect(fake.callsTo("plugin:window|hide")).toHaveLength(0);
    expect(fake.callsTo("plugin:window|close")).toHaveLength(0);
  });

  it("closes on Escape during a drag without telling the main window", async () => {
    const { fake, root } = await mount();
    fireEvent.mouseDown(root, { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(root, { clientX: 200, clientY: 200 });
    await act(async () => {
      fireEvent.keyDown(root, { key: "Escape" });
    });
    expect(fake.callsTo("plugin:window|close").map((c) => c.args)).toEqual([{ label: "capture-overlay" }]);
    const completed = fake.callsTo("plugin:event|emit_to").filter((c) => (c.args as { event: string }).event === "capture:completed");
    expect(completed).toHaveLength(0);
  });

  it("shows the magnified pixels and their desktop coordinates next to the pointer, flipped near the edge", async () => {
    Object.defineProperty(window, "innerWidth", { value: 1000, configurable: true });
    Object.defineProperty(window, "innerHeight", { value: 800, configurable: true });
    const { fake, root } = await mount();
    await act(async () => {
      fireEvent.mouseMove(root, { clientX: 900, clientY: 100 });
    });
    expect(fake.callsTo("capture_region_global").map((c) => c.args)).toEqual([
      { x: -1920 + 1350 - 13, y: 150 - 13, width: 26, height: 26 },
    ]);
    const box = root.querySelector<HTMLElement>('[data-slot="capture-magnifier"]')!;
    expect([box.style.left, box.style.top]).toEqual(["668px", "124px"]);
    expect(box.querySelector("img")?.getAttribute("src")).toBe(`data:image/png;base64,${PNG}`);
    expect(box.textContent).toBe("X: -570 · Y: 150");
  });

  it("asks the main window for the desktop behind it and shows only the main window's PNG", async () => {
    const { fake, root } = await mount();
    expect(fake.callsTo("plugin:event|emit_to").map((c) => c.args)).toEqual([
      { target: "main", event: "capture-overlay:ready", payload: null },
    ]);
    const desktop = `data:image/png;base64,${PNG}`;
    await act(async () => fake.emitEvent(OVERLAY_BACKGROUND_EVENT, { dataUrl: desktop }, "capture-overlay", "capture-overlay"));
    await act(async () => fake.emitEvent(OVERLAY_BACKGROUND_EVENT, { dataUrl: "data:image/svg+xml,<svg/>" }, "capture-overlay", "main"));
    expect(root.style.backgroundImage).toBe("");
    await act(async () => fake.emitEvent(OVERLAY_BACKGROUND_EVENT, { dataUrl: desktop }, "capture-overlay", "main"));
    expect(root.style.backgroundImage).toContain(desktop);
  });
});
