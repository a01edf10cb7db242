import { afterEach, describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { OVERLAY_BACKGROUND_EVENT, OVERLAY_READY_EVENT } from "./capture-events";
import { openCaptureOverlay } from "./open-overlay";

const BOUNDS = { x: -1920, y: 0, width: 3840, height: 1080 };
const DESKTOP = "iVBORw0KGgoDESKTOP=";

function start(overrides: Record<string, () => unknown> = {}) {
  const windows = ["main"];
  const fake = installFakeTransport({
    get_virtual_desktop_bounds: () => BOUNDS,
    capture_region_global: () => DESKTOP,
    "plugin:window|get_all_windows": () => [...windows],
    "plugin:webview|create_webview_window": () => {
      windows.push("capture-overlay");
      return null;
    },
    "plugin:window|set_position": () => null,
    "plugin:window|set_size": () => null,
    "plugin:window|show": () => null,
    "plugin:window|set_focus": () => null,
    ...overrides,
  });
  const windowCalls = () => fake.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith("plugin:event|"));
  return { fake, windowCalls };
}

const fail = (text: string) => () => {
  throw text;
};

describe("openCaptureOverlay", () => {
  afterEach(() => installFakeTransport());

  it("creates the hidden overlay, places it over the desktop's bounds in physical pixels and shows it", async () => {
    const { fake, windowCalls } = start();
    await openCaptureOverlay();
    expect(windowCalls()).toEqual([
      "get_virtual_desktop_bounds",
      "plugin:window|get_all_windows",
      "capture_region_global",
      "plugin:webview|create_webview_window",
      "plugin:window|set_position",
      "plugin:window|set_size",
      "plugin:window|show",
    ]);
    expect(fake.callsTo("capture_region_global")[0].args).toEqual(BOUNDS);
    expect(fake.callsTo("plugin:webview|create_webview_window")[0].args).toEqual({
      options: {
        label: "capture-overlay",
        url: "index.html?window=capture-overlay",
        decorations: false,
        transparent: true,
        alwaysOnTop: true,
        skipTaskbar: true,
        resizable: false,
        shadow: false,
        focus: true,
        visible: false,
      },
    });
    expect(fake.callsTo("plugin:window|set_position")[0].args).toEqual({
      label: "capture-overlay",
      value: { Physical: { x: -1920, y: 0 } },
    });
    expect(fake.callsTo("plugin:window|set_size")[0].args).toEqual({
      label: "capture-overlay",
      value: { Physical: { width: 3840, height: 1080 } },
    });
    expect(fake.callsTo("plugin:window|show")[0].args).toEqual({ label: "capture-overlay" });
  });

  it("only focuses an overlay that is open already, after asking for the bounds", async () => {
    const { windowCalls } = start();
    await openCaptureOverlay();
    const before = windowCalls().length;
    await openCaptureOverlay();
    expect(windowCalls().slice(before)).toEqual([
      "get_virtual_desktop_bounds",
      "plugin:window|get_all_windows",
      "plugin:window|set_focus",
    ]);
  });

  it("fails before creating anything when the bounds cannot be read", async () => {
    const { windowCalls } = start({ get_virtual_desktop_bounds: fail("No monitors found") });
    await expect(openCaptureOverlay()).rejects.toBe("No monitors found");
    expect(windowCalls()).toEqual(["get_virtual_desktop_bounds"]);
  });

  it("fails with the creation's error and stops waiting for the overlay's request", async () => {
    const { fake, windowCalls } = start({ "plugin:webview|create_webview_window": fail("a window labelled capture-overlay exists") });
    await expect(openCaptureOverlay()).rejects.toBe("a window labelled capture-overlay exists");
    expect(windowCalls().at(-1)).toBe("plugin:webview|create_webview_window");
    fake.emitEvent(OVERLAY_READY_EVENT, null, "main", "capture-overlay");
    expect(fake.callsTo("plugin:event|emit_to")).toHaveLength(0);
  });

  it("hands the desktop copied before opening to the overlay once, when the overlay asks", async () => {
    const { fake } = start();
    await openCaptureOverlay();
    fake.emitEvent(OVERLAY_READY_EVENT, null, "main", "main");
    fake.emitEvent(OVERLAY_READY_EVENT, null, "main");
    expect(fake.callsTo("plugin:event|emit_to")).toHaveLength(0);
    fake.emitEvent(OVERLAY_READY_EVENT, null, "main", "capture-overlay");
    fake.emitEvent(OVERLAY_READY_EVENT, null, "main", "capture-overlay");
    expect(fake.callsTo("plugin:event|emit_to").map((c) => c.args)).toEqual([
      { target: "capture-overlay", event: OVERLAY_BACKGROUND_EVENT, payload: { dataUrl: `data:image/png;base64,${DESKTOP}` } },
    ]);
  });

  it("opens without a background when the desktop cannot be copied", async () => {
    const { fake, windowCalls } = start({ capture_region_global: fail("X error BadMatch") });
    await openCaptureOverlay();
    expect(windowCalls().at(-1)).toBe("plugin:window|show");
    expect(fake.callsTo("plugin:event|listen")).toHaveLength(0);
  });
});
