import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useCaptureCompletedListener } from "./completed-listener";
import { usePendingCaptureStore } from "./pending-capture-store";

const PNG_URL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA";
const pending = () => usePendingCaptureStore.getState().pendingCaptureDataUrl;

async function mount() {
  const fake = installFakeTransport();
  const view = renderHook(() => useCaptureCompletedListener());
  await act(async () => undefined);
  return { fake, ...view };
}

describe("useCaptureCompletedListener", () => {
  beforeEach(() => usePendingCaptureStore.getState().setPendingCapture(null));

  it("takes the overlay's PNG into the pending capture, the newest replacing the waiting one", async () => {
    const { fake } = await mount();
    fake.emitEvent("capture:completed", { dataUrl: PNG_URL }, "main", "capture-overlay");
    expect(pending()).toBe(PNG_URL);
    fake.emitEvent("capture:completed", { dataUrl: `${PNG_URL}BB==` }, "main", "capture-overlay");
    expect(pending()).toBe(`${PNG_URL}BB==`);
  });

  it("ignores captures from any other sender and anything but a PNG data URL", async () => {
    const { fake } = await mount();
    const refused: [string, unknown, string | undefined][] = [
      ["the main window", { dataUrl: PNG_URL }, "main"],
      ["the native side", { dataUrl: PNG_URL }, undefined],
      ["a window with a similar label", { dataUrl: PNG_URL }, "capture-overlay2"],
      ["a JPEG", { dataUrl: "data:image/jpeg;base64,/9j/4AAQSkZJRg==" }, "capture-overlay"],
      ["an SVG", { dataUrl: "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=" }, "capture-overlay"],
      ["a PNG type over other bytes", { dataUrl: "data:image/png;base64,PHN2Zz48L3N2Zz4=" }, "capture-overlay"],
      ["text after the Base64", { dataUrl: `${PNG_URL}" onerror="x` }, "capture-overlay"],
      ["a cut Base64 text", { dataUrl: `${PNG_URL}A` }, "capture-overlay"],
      ["a remote address", { dataUrl: "https://example.org/a.png" }, "capture-overlay"],
      ["a bare string", PNG_URL, "capture-overlay"],
      ["no payload", null, "capture-overlay"],
    ];
    for (const [name, payload, source] of refused) {
      fake.emitEvent("capture:completed", payload, "main", source);
      expect(pending(), name).toBeNull();
    }
  });

  it("stops listening when the root unmounts", async () => {
    const { fake, unmount } = await mount();
    unmount();
    expect(fake.callsTo("plugin:event|unlisten")).toHaveLength(1);
    fake.emitEvent("capture:completed", { dataUrl: PNG_URL }, "main", "capture-overlay");
    expect(pending()).toBeNull();
  });
});
