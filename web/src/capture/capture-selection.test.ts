import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { captureSelection } from "./capture-selection";

const PNG = "iVBORw0KGgoAAAANSUhEUg==";

function start(failing?: string) {
  const order: string[] = [];
  const answers: Record<string, unknown> = {
    "plugin:window|outer_position": { x: -1920, y: 0 },
    "plugin:window|hide": null,
    capture_region_global: PNG,
    "plugin:event|emit_to": null,
    "plugin:window|close": null,
  };
  const fake: FakeTransport = installFakeTransport(
    Object.fromEntries(
      Object.entries(answers).map(([cmd, answer]) => [
        cmd,
        () => {
          order.push(cmd);
          if (cmd === failing) throw `${cmd} failed`;
          return answer;
        },
      ]),
    ),
  );
  const wait = async (ms: number) => {
    order.push(`wait ${ms}`);
  };
  return { fake, order, wait };
}

describe("capturing the selection", () => {
  beforeEach(() => {
    Object.defineProperty(window, "devicePixelRatio", { value: 1.5, configurable: true });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it("hides, waits, captures the desktop rectangle, hands it to the main window and closes", async () => {
    const { fake, order, wait } = start();
    await captureSelection({ left: 100, top: 100, width: 200, height: 100 }, wait);
    expect(order).toEqual([
      "plugin:window|outer_position",
      "plugin:window|hide",
      "wait 300",
      "capture_region_global",
      "plugin:event|emit_to",
      "plugin:window|close",
    ]);
    expect(fake.callsTo("capture_region_global")[0].args).toEqual({ x: -1770, y: 150, width: 300, height: 150 });
    expect(fake.callsTo("plugin:event|emit_to")[0].args).toEqual({
      target: "main",
      event: "capture:completed",
      payload: { dataUrl: `data:image/png;base64,${PNG}` },
    });
    expect(fake.callsTo("plugin:window|close")[0].args).toEqual({ label: "capture-overlay" });
  });

  it.each([
    ["plugin:window|outer_position", ["plugin:window|outer_position", "plugin:window|close"]],
    ["plugin:window|hide", ["plugin:window|outer_position", "plugin:window|hide", "plugin:window|close"]],
    ["capture_region_global",
      ["plugin:window|outer_position", "plugin:window|hide", "wait 300", "capture_region_global", "plugin:window|close"]],
    ["plugin:event|emit_to",
      ["plugin:window|outer_position", "plugin:window|hide", "wait 300", "capture_region_global", "plugin:event|emit_to",
        "plugin:window|close"]],
  ])("closes the overlay without handing anything over when %s fails", async (failing, expected) => {
    const { order, wait } = start(failing);
    await expect(captureSelection({ left: 0, top: 0, width: 10, height: 10 }, wait)).resolves.toBeUndefined();
    expect(order).toEqual(expected);
    expect(console.error).toHaveBeenCalledWith("Region capture failed", `${failing} failed`);
  });

  it("resolves even when closing fails", async () => {
    const { order, wait } = start("plugin:window|close");
    await expect(captureSelection({ left: 0, top: 0, width: 10, height: 10 }, wait)).resolves.toBeUndefined();
    expect(order.at(-1)).toBe("plugin:window|close");
  });
});
