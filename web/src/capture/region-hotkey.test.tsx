import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { useRegionCaptureHotkey } from "./region-hotkey";

function start(register: () => unknown = () => null) {
  return installFakeTransport({
    set_region_capture_hotkey_enabled: register,
    // Opening the overlay stops at its first step here; the test only sees that it started.
    get_virtual_desktop_bounds: () => {
      throw "No monitors found";
    },
  });
}

describe("useRegionCaptureHotkey", () => {
  beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => undefined));
  afterEach(() => {
    vi.restoreAllMocks();
    window.history.replaceState(null, "", "/");
    useSettingsStore.setState({ regionCaptureHotkeyEnabled: true });
  });

  it("registers the shortcut on mount and follows every change of the setting", async () => {
    const fake = start();
    renderHook(() => useRegionCaptureHotkey());
    await act(async () => useSettingsStore.getState().setRegionCaptureHotkeyEnabled(false));
    await act(async () => useSettingsStore.getState().setRegionCaptureHotkeyEnabled(true));
    expect(fake.callsTo("set_region_capture_hotkey_enabled").map((c) => c.args)).toEqual([
      { enabled: true },
      { enabled: false },
      { enabled: true },
    ]);
  });

  it("writes a refused registration to the console and leaves the setting alone", async () => {
    start(() => {
      throw "HotKey already registered";
    });
    renderHook(() => useRegionCaptureHotkey());
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        "Failed to sync global screenshot hotkey registration",
        "HotKey already registered",
      ),
    );
    expect(useSettingsStore.getState().regionCaptureHotkeyEnabled).toBe(true);
  });

  it("opens the overlay on each press sent to the main window, and stops hearing presses on unmount", async () => {
    const fake = start();
    const { unmount } = renderHook(() => useRegionCaptureHotkey());
    await act(async () => undefined);
    fake.emitEvent("hotkey:region-capture", null, "capture-overlay");
    expect(fake.callsTo("get_virtual_desktop_bounds")).toHaveLength(0);
    await act(async () => fake.emitEvent("hotkey:region-capture", { any: "payload" }, "main"));
    await act(async () => fake.emitEvent("hotkey:region-capture", null, "main"));
    expect(fake.callsTo("get_virtual_desktop_bounds")).toHaveLength(2);
    unmount();
    fake.emitEvent("hotkey:region-capture", null, "main");
    expect(fake.callsTo("get_virtual_desktop_bounds")).toHaveLength(2);
  });

  it("does nothing in the overlay's window", async () => {
    window.history.replaceState(null, "", "/index.html?window=capture-overlay");
    const fake = start();
    renderHook(() => useRegionCaptureHotkey());
    await act(async () => useSettingsStore.getState().setRegionCaptureHotkeyEnabled(false));
    fake.emitEvent("hotkey:region-capture", null);
    expect(fake.callsTo("set_region_capture_hotkey_enabled")).toHaveLength(0);
    expect(fake.callsTo("plugin:event|listen")).toHaveLength(0);
    expect(fake.callsTo("get_virtual_desktop_bounds")).toHaveLength(0);
  });
});
