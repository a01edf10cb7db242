import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// The boot module loaded afresh for the page address ending in `search`.
async function freshBoot(search: string) {
  window.history.replaceState(null, "", `/index.html${search}`);
  vi.resetModules();
  // The fresh modules have their own transport, installed before the stores start reading.
  const { installFakeTransport } = await import("@/platform/testing/fake-transport");
  installFakeTransport({
    webview_status: () => ({ supported: true }),
    log_client_info: () => null,
    set_region_capture_hotkey_enabled: () => null,
    check_model_exists: () => false,
  });
  return import("./boot");
}

async function bootAt(search: string) {
  const { bootInterface } = await freshBoot(search);
  await act(async () => {
    render(bootInterface());
  });
}

// Each case loads the whole interface afresh (the modules are reset); on a busy machine the
// first load alone can take longer than the default time-out.
describe("boot", { timeout: 30_000 }, () => {
  afterEach(() => {
    document.documentElement.classList.remove("capture-overlay-window");
    document.documentElement.removeAttribute("data-interface-mounted");
    window.history.replaceState(null, "", "/");
  });

  it("keeps the app root out of the capture overlay's window and marks its document", async () => {
    await bootAt("?window=capture-overlay");
    expect(document.documentElement.classList.contains("capture-overlay-window")).toBe(true);
    expect(document.querySelector('[data-slot="app-layout"]')).toBeNull();
    expect(document.querySelector('[data-slot="capture-overlay"]')).toBeTruthy();
  });

  it.each(["", "?window=capture-overlay"])("marks the document mounted only once the root of %j is in it", async (search) => {
    const { MOUNTED_ATTRIBUTE, bootInterface } = await freshBoot(search);
    const tree = bootInterface();
    expect(document.documentElement.hasAttribute(MOUNTED_ATTRIBUTE)).toBe(false);
    await act(async () => {
      render(tree);
    });
    expect(document.documentElement.hasAttribute(MOUNTED_ATTRIBUTE)).toBe(true);
    expect(document.querySelector('[data-slot="app-layout"], [data-slot="capture-overlay"]')).toBeTruthy();
  });

  it.each(["", "?window=", "?window=main", "?window=Capture-Overlay"])("mounts the app root for %j", async (search) => {
    await bootAt(search);
    expect(document.documentElement.classList.contains("capture-overlay-window")).toBe(false);
    expect(document.querySelector('[data-slot="app-layout"]')).toBeTruthy();
    expect(document.querySelector('[data-slot="capture-overlay"]')).toBeNull();
  });
});
