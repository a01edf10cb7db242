import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import { CATALOG_REFRESH_INTERVAL_MS, useModelCatalogRefresh } from "./use-model-catalog-refresh";

const fetchPricing = vi.hoisted(() => vi.fn<() => Promise<void>>());
vi.mock("./pricing-catalog-store", () => ({ fetchPricing }));

let visibility: DocumentVisibilityState = "visible";

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

const setStatus = (status: "connected" | "disconnected" | "reauth_required") =>
  act(() => useAccountStore.setState({ status }));
const tick = () =>
  act(() => {
    vi.advanceTimersByTime(CATALOG_REFRESH_INTERVAL_MS);
  });
const focus = () =>
  act(() => {
    window.dispatchEvent(new Event("focus"));
  });

beforeEach(() => {
  vi.useFakeTimers();
  fetchPricing.mockReset();
  fetchPricing.mockResolvedValue(undefined);
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  useAccountStore.setState({ status: "disconnected" });
});
afterEach(() => {
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe("useModelCatalogRefresh", () => {
  it("refreshes every minute, on focus and on becoming visible while connected", () => {
    setStatus("connected");
    renderHook(() => useModelCatalogRefresh());
    expect(fetchPricing).not.toHaveBeenCalled();

    act(() => {
      vi.advanceTimersByTime(CATALOG_REFRESH_INTERVAL_MS - 1);
    });
    expect(fetchPricing).not.toHaveBeenCalled();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(fetchPricing).toHaveBeenCalledTimes(1);
    tick();
    expect(fetchPricing).toHaveBeenCalledTimes(2);
    focus();
    expect(fetchPricing).toHaveBeenCalledTimes(3);
    act(() => setVisibility("visible"));
    expect(fetchPricing).toHaveBeenCalledTimes(4);
  });

  it("does nothing while the page is hidden", () => {
    setStatus("connected");
    renderHook(() => useModelCatalogRefresh());
    act(() => setVisibility("hidden"));
    tick();
    focus();
    expect(fetchPricing).not.toHaveBeenCalled();
    act(() => setVisibility("visible"));
    expect(fetchPricing).toHaveBeenCalledTimes(1);
  });

  it("does nothing unless connected, and stops when the status leaves connected or on unmount", () => {
    const { unmount } = renderHook(() => useModelCatalogRefresh());
    tick();
    focus();
    expect(fetchPricing).not.toHaveBeenCalled();

    setStatus("connected");
    focus();
    expect(fetchPricing).toHaveBeenCalledTimes(1);
    setStatus("reauth_required");
    tick();
    focus();
    act(() => setVisibility("visible"));
    expect(fetchPricing).toHaveBeenCalledTimes(1);

    setStatus("connected");
    tick();
    expect(fetchPricing).toHaveBeenCalledTimes(2);
    unmount();
    tick();
    focus();
    expect(fetchPricing).toHaveBeenCalledTimes(2);
  });

  it("warns on the console when a refresh fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const failure = new Error("no answer");
    fetchPricing.mockRejectedValue(failure);
    setStatus("connected");
    renderHook(() => useModelCatalogRefresh());
    focus();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("Failed to refresh model catalog", failure));
    warn.mockRestore();
  });
});
