import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { WithEnglish } from "@/test/english";
import { AppLockOverlay } from "./app-lock-overlay";
import { useAppLockStore } from "./app-lock-store";
import { answer, resetServerLinkStores } from "./test-support";
import { BUSY_RETRY_MS } from "./update-download";

const lock = (reason: "deprecated" | "update_required", fields = {}) =>
  act(() => {
    useAppLockStore.getState().setLock(reason, answer({ status: reason, latestVersion: "3.1.0", ...fields }));
  });
const settle = () => act(() => Promise.resolve());
const layer = () => document.querySelector<HTMLElement>("[data-app-lock]");
const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });

// download_app_update answers in turn with these: an outcome, an error code, or a deferred.
function downloads(...replies: unknown[]): FakeTransport {
  let n = 0;
  return installFakeTransport({
    "plugin:shell|open": () => null,
    download_app_update: () => {
      const reply = replies[Math.min(n++, replies.length - 1)];
      if (typeof reply === "string") throw reply;
      if (reply && typeof reply === "object" && "promise" in reply) return (reply as { promise: unknown }).promise;
      return reply;
    },
    install_app_update: () => {
      throw "install_failed";
    },
  });
}

function renderOverlay() {
  return render(
    <>
      <button type="button">Behind</button>
      <AppLockOverlay />
    </>,
    { wrapper: WithEnglish },
  );
}

beforeEach(() => resetServerLinkStores());
afterEach(() => vi.useRealTimers());

describe("the lock layer", () => {
  it("covers the window only while locked, and nothing behind it can be reached", () => {
    downloads(deferred());
    const onKey = vi.fn();
    window.addEventListener("keydown", onKey);
    renderOverlay();
    expect(layer()).toBeNull();
    lock("update_required");
    const shown = layer()!;
    expect(shown.className).toContain("z-[100]");
    expect(shown.className).toContain("fixed");
    expect(shown.className).toContain("inset-0");
    expect(document.activeElement).toBe(shown);
    const behind = screen.getByText("Behind").closest("body > *")!;
    expect(behind.hasAttribute("inert")).toBe(true);
    fireEvent.keyDown(shown, { key: "b", ctrlKey: true });
    expect(onKey).not.toHaveBeenCalled();
    act(() => {
      useAppLockStore.getState().clearLock();
    });
    expect(layer()).toBeNull();
    expect(behind.hasAttribute("inert")).toBe(false);
    fireEvent.keyDown(document.body, { key: "b", ctrlKey: true });
    expect(onKey).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", onKey);
  });

  it("switches between the two screens as checks change the reason", () => {
    downloads(deferred());
    renderOverlay();
    lock("update_required");
    expect(screen.getByText("Update required")).toBeTruthy();
    expect(screen.getByText("Version 3.1.0 is required to keep using Korvane.")).toBeTruthy();
    lock("deprecated", { notes: "Line one\nLine two" });
    expect(screen.getByText("This version is no longer supported")).toBeTruthy();
    expect(screen.getByText("Please continue on the web app instead.")).toBeTruthy();
    expect(screen.getByText(/Line one/).textContent).toBe("Line one\nLine two");
  });
});

describe("the update-required screen", () => {
  it("downloads at once, fills the bar from the progress, then offers the installer", async () => {
    const running = deferred();
    const fake = downloads(running);
    renderOverlay();
    lock("update_required");
    await settle();
    expect(screen.getByText("Starting…")).toBeTruthy();
    act(() => fake.emitEvent("app-update-progress", { downloaded: 1572864, total: 3145728 }));
    expect(screen.getByText("1.5 MB / 3.0 MB")).toBeTruthy();
    const bar = document.querySelector<HTMLElement>("[data-slot=progress-indicator]")!;
    expect(bar.style.transform).toBe("translateX(-50%)");
    act(() => fake.emitEvent("app-update-progress", { downloaded: 0, total: 0 }));
    expect(screen.getByText("0.0 MB / 0.0 MB")).toBeTruthy();
    expect(bar.style.transform).toBe("translateX(-100%)");
    await act(async () => running.resolve({ status: "Completed" }));
    fireEvent.click(button("Restart to install"));
    await settle();
    expect(fake.callsTo("install_app_update")).toHaveLength(1);
    expect(screen.getByText("Couldn't start the installer")).toBeTruthy();
    expect(button("Retry download")).toBeTruthy();
  });

  it.each([
    { code: "network_error", text: "Can't reach the Korvane servers. Check your internet connection and try again." },
    { code: "download_unavailable", text: "No download source is available right now. Please try again later." },
    { code: "storage_error", text: "Update download failed" },
  ])("shows $code as its text and downloads again on retry", async ({ code, text }) => {
    const fake = downloads(code, { status: "Completed" });
    renderOverlay();
    lock("update_required");
    await settle();
    const error = screen.getByText(text);
    expect(error.className).toContain("text-destructive");
    fireEvent.click(button("Retry download"));
    await settle();
    expect(fake.callsTo("download_app_update")).toHaveLength(2);
    expect(button("Restart to install")).toBeTruthy();
  });

  it("starts over at once after a pause", async () => {
    const fake = downloads({ status: "Paused" }, { status: "Paused" }, { status: "Completed" });
    renderOverlay();
    lock("update_required");
    await settle();
    await settle();
    expect(fake.callsTo("download_app_update")).toHaveLength(3);
    expect(button("Restart to install")).toBeTruthy();
  });

  it("waits for a download already running, asking every 2 s while the answer is busy", async () => {
    vi.useFakeTimers();
    const fake = downloads("busy", "busy", { status: "Completed" });
    renderOverlay();
    lock("update_required");
    await settle();
    expect(fake.callsTo("download_app_update")).toHaveLength(1);
    act(() => fake.emitEvent("app-update-progress", { downloaded: 1048576, total: 2097152 }));
    expect(screen.getByText("1.0 MB / 2.0 MB")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(BUSY_RETRY_MS));
    expect(fake.callsTo("download_app_update")).toHaveLength(2);
    expect(screen.queryByText("This is already in progress.")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(BUSY_RETRY_MS));
    expect(button("Restart to install")).toBeTruthy();
  });

  it("ignores an outcome that arrives after the lock ended and stops listening", async () => {
    const running = deferred();
    const fake = downloads(running);
    renderOverlay();
    lock("update_required");
    await settle();
    act(() => {
      useAppLockStore.getState().clearLock();
    });
    await act(async () => running.resolve({ status: "Completed" }));
    expect(layer()).toBeNull();
    expect(fake.callsTo("plugin:event|unlisten")).toHaveLength(1);
  });
});

describe("the deprecated-version screen", () => {
  it.each([
    { url: "", enabled: false },
    { url: "http://korvane.com", enabled: false },
    { url: "javascript:alert(1)", enabled: false },
    { url: "https://app.korvane.com", enabled: true },
  ])("offers the web app at $url: enabled $enabled", ({ url, enabled }) => {
    const fake = downloads();
    renderOverlay();
    lock("deprecated", { migrationUrl: url });
    const open = button("Open korvane.com");
    expect(open.disabled).toBe(!enabled);
    fireEvent.click(open);
    expect(fake.callsTo("plugin:shell|open").map((c) => (c.args as { path: string }).path)).toEqual(enabled ? [url] : []);
    expect(layer()).not.toBeNull();
    expect(fake.callsTo("download_app_update")).toHaveLength(0);
  });
});
