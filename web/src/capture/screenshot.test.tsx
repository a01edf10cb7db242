import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useImageGenerationStore, useImageWorkspaceStore } from "@/image-generation";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { WithEnglish } from "@/test/english";
import { CaptureCropDialog } from "./capture-crop-dialog";
import { CaptureDestinationPicker } from "./capture-destination-picker";
import { dataUrlToFile } from "./data-url-file";
import { usePendingCaptureStore } from "./pending-capture-store";
import { ScreenshotMenu } from "./screenshot-menu";

afterEach(() => vi.restoreAllMocks());

const Crop = ({ children }: { children: ReactNode }) => (
  <WithEnglish>
    <TooltipProvider>{children}</TooltipProvider>
  </WithEnglish>
);

const PNG_URL = "data:image/png;base64,iVBORw0KGgo=";

describe("dataUrlToFile", () => {
  it("decodes Base64 and percent-encoded content with the URL's type", async () => {
    const file = dataUrlToFile(PNG_URL, "screenshot.png");
    expect(file).toMatchObject({ name: "screenshot.png", type: "image/png" });
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    expect(await dataUrlToFile("data:text/plain;charset=utf-8,a%20b", "t.txt").text()).toBe("a b");
    expect(() => dataUrlToFile("blob:x", "x")).toThrow();
  });
});

describe("CaptureDestinationPicker", () => {
  beforeEach(() => {
    installFakeTransport();
    usePendingCaptureStore.getState().setPendingCapture(null);
  });

  const picker = () =>
    render(
      <WithEnglish>
        <CaptureDestinationPicker />
      </WithEnglish>,
    );

  it("hands the capture to the base image or a category and closes without waiting", async () => {
    const base = vi.spyOn(useImageWorkspaceStore.getState(), "setOriginalImage").mockReturnValue(new Promise(() => undefined));
    const reference = vi.spyOn(useImageGenerationStore.getState(), "addReferenceImages").mockReturnValue(new Promise(() => undefined));
    picker();
    act(() => usePendingCaptureStore.getState().setPendingCapture(PNG_URL));
    const buttons = await screen.findAllByRole("button");
    const labels = buttons.map((b) => b.textContent).filter((text) => text !== "Close");
    expect(labels).toEqual([
      "Base / Primary Image",
      "Structure",
      "Materials",
      "Elements",
      "Characters",
      "Composition",
      "Lighting",
      "Effects",
      "Style",
      "Locations",
    ]);
    fireEvent.click(screen.getByText("Base / Primary Image"));
    expect(base).toHaveBeenCalledWith(expect.objectContaining({ name: "screenshot.png", type: "image/png" }));
    expect(usePendingCaptureStore.getState().pendingCaptureDataUrl).toBeNull();

    act(() => usePendingCaptureStore.getState().setPendingCapture(PNG_URL));
    fireEvent.click(await screen.findByText("Lighting"));
    expect(reference).toHaveBeenCalledWith("lighting", [expect.objectContaining({ name: "screenshot.png" })]);
    expect(usePendingCaptureStore.getState().pendingCaptureDataUrl).toBeNull();
  });

  it("clears the capture on Escape and stays open when the capture cannot be read", async () => {
    const base = vi.spyOn(useImageWorkspaceStore.getState(), "setOriginalImage");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    picker();
    act(() => usePendingCaptureStore.getState().setPendingCapture("not a data url"));
    fireEvent.click(await screen.findByText("Base / Primary Image"));
    expect(base).not.toHaveBeenCalled();
    expect(usePendingCaptureStore.getState().pendingCaptureDataUrl).toBe("not a data url");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(usePendingCaptureStore.getState().pendingCaptureDataUrl).toBeNull());
  });
});

describe("CaptureCropDialog", () => {
  it("confirms the unchanged window, and any other close cancels", async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const { rerender } = render(
      <Crop>
        <CaptureCropDialog imageDataUrl={PNG_URL} onConfirm={onConfirm} onCancel={onCancel} />
      </Crop>,
    );
    expect((screen.getByText("Use Selection").closest("button") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Use Full Window"));
    expect(onConfirm).toHaveBeenCalledWith(PNG_URL);
    rerender(
      <Crop>
        <CaptureCropDialog imageDataUrl={PNG_URL} onConfirm={onConfirm} onCancel={onCancel} />
      </Crop>,
    );
    fireEvent.click(screen.getByText("Close"));
    await waitFor(() => expect(onCancel).toHaveBeenCalledOnce());
    expect(onConfirm).toHaveBeenCalledOnce();
  });

  // The dialog opens with the focus on itself, not on a zoom button whose tooltip would then
  // be the layer that one Escape closes.
  it("closes on the first Escape, whatever control the dialog opened with", async () => {
    const onCancel = vi.fn();
    render(
      <Crop>
        <CaptureCropDialog imageDataUrl={PNG_URL} onConfirm={vi.fn()} onCancel={onCancel} />
      </Crop>,
    );
    await waitFor(() => expect(document.activeElement?.closest('[data-slot="capture-crop-dialog"]')).not.toBeNull());
    expect(document.querySelector('[data-slot="tooltip-content"]')).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(onCancel).toHaveBeenCalledOnce());
  });
});

describe("ScreenshotMenu", () => {
  function openChooser() {
    fireEvent.pointerDown(screen.getByText("Screenshot"), { button: 0, ctrlKey: false });
    fireEvent.click(screen.getByText(/Capture Window|Capture a window/));
  }

  it("keeps the last window list while reloading and after a failed listing, and opens nothing on a failed capture", async () => {
    let listing = deferred<unknown>();
    const transport = installFakeTransport({
      list_capture_windows: () => listing.promise,
      capture_window: () => {
        throw new Error("Window not found");
      },
    });
    render(
      <Crop>
        <ScreenshotMenu />
      </Crop>,
    );
    openChooser();
    expect(await screen.findByText("Loading windows…")).toBeTruthy();
    await act(async () => listing.resolve([{ id: 7, title: "Editor — a very long title", app_name: "editor", x: 0, y: 0, width: 10, height: 10 }]));
    expect(await screen.findByText("Editor — a very long title")).toBeTruthy();
    expect(screen.getByText("editor")).toBeTruthy();

    fireEvent.click(screen.getByText("Editor — a very long title"));
    await waitFor(() => expect(transport.callsTo("capture_window")).toEqual([{ cmd: "capture_window", args: { windowId: 7 } }]));
    expect(screen.queryByText("Choose a window")).toBeNull();
    expect(screen.queryByText("Use Full Window")).toBeNull();

    listing = deferred<unknown>();
    openChooser();
    expect(await screen.findByText("Loading windows…")).toBeTruthy();
    expect(screen.getByText("Editor — a very long title")).toBeTruthy();
    await act(async () => listing.reject(new Error("X11 gone")));
    await waitFor(() => expect(screen.queryByText("Loading windows…")).toBeNull());
    expect(screen.getByText("Editor — a very long title")).toBeTruthy();
  });
});
