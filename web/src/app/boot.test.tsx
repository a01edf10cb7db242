import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

async function bootAt(search: string) {
  window.history.replaceState(null, "", `/index.html${search}`);
  vi.resetModules();
  // The fresh modules have their own transport, installed before the stores start reading.
  const { installFakeTransport } = await import("@/platform/testing/fake-transport");
  installFakeTransport({
    webview_status: () => ({ supported: true }),
    log_client_info: () => null,
    set_region_capture_hotkey_enabled: () => null,
  });
  const { bootInterface } = await import("./boot");
  await act(async () => {
    render(bootInterface());
  });
}

describe("boot", () => {
  afterEach(() => {
    document.documentElement.classList.remove("capture-overlay-window");
    window.history.replaceState(null, "", "/");
  });

  it("keeps the app root out of the capture overlay's window and marks its document", async () => {
    await bootAt("?window=capture-overlay");
    expect(document.documentElement.classList.contains("capture-overlay-window")).toBe(true);
    expect(document.querySelector('[data-slot="app-layout"]')).toBeNull();
    expect(document.querySelector('[data-slot="capture-overlay"]')).toBeTruthy();
  });

  it.each(["", "?window=", "?window=main", "?window=Capture-Overlay"])("mounts the app root for %j", async (search) => {
    await bootAt(search);
    expect(document.documentElement.classList.contains("capture-overlay-window")).toBe(false);
    expect(document.querySelector('[data-slot="app-layout"]')).toBeTruthy();
    expect(document.querySelector('[data-slot="capture-overlay"]')).toBeNull();
  });
});
