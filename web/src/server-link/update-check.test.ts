import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountRequiredStore } from "@/notifications";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { deferred } from "@/test/deferred";
import { useAnnouncementsStore } from "./announcements-store";
import { useAppLockStore } from "./app-lock-store";
import { useAppUpdatePhaseStore } from "./app-update-phase-store";
import { answer, announcement, resetServerLinkStores } from "./test-support";
import { UPDATE_CHECK_INTERVAL_MS, run_update_check, useUpdateCheck } from "./update-check";
import { BUSY_RETRY_MS } from "./update-download";

const phase = () => useAppUpdatePhaseStore.getState().phase;
const lock = () => {
  const { blocked, reason } = useAppLockStore.getState();
  return { blocked, reason };
};
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => resetServerLinkStores());
afterEach(() => vi.useRealTimers());

describe("run_update_check", () => {
  it.each([
    { status: "deprecated", download: null, phase: "deprecated-blocking", reason: "deprecated" },
    { status: "update_required", download: null, phase: "required-blocking", reason: "update_required" },
    { status: "update_available", download: { status: "Completed" }, phase: "ready-to-restart", reason: null },
    { status: "update_available", download: { status: "Paused" }, phase: "ready-to-restart", reason: null },
    { status: "update_available", download: "download_failed", phase: "optional-available", reason: null },
    { status: "ok", download: null, phase: "ok", reason: null },
    { status: "maintenance", download: null, phase: "ok", reason: null },
  ])("$status with download $download → $phase", async ({ status, download, phase: expected, reason }) => {
    useAppLockStore.getState().setLock("update_required", answer({ status: "update_required" }));
    const fake = installFakeTransport({
      check_for_app_update: () =>
        answer({ status, accountRequired: true, announcements: [announcement("a")], mandatory: true }),
      download_app_update: () => {
        if (typeof download === "string") throw download;
        return download;
      },
    });
    await run_update_check(true);
    expect(phase()).toBe(expected);
    expect(lock()).toEqual({ blocked: reason !== null, reason });
    if (reason !== null) expect(useAppLockStore.getState().handshake?.status).toBe(status);
    expect(useAccountRequiredStore.getState().accountRequired).toBe(true);
    expect(useAnnouncementsStore.getState().active.map((a) => a.id)).toEqual(["a"]);
    expect(fake.callsTo("download_app_update")).toHaveLength(status === "update_available" ? 1 : 0);
  });

  it("treats a missing announcement list as none", async () => {
    useAnnouncementsStore.getState().setActive([announcement("old")]);
    installFakeTransport({ check_for_app_update: () => ({ ...answer(), announcements: undefined }) });
    await run_update_check(true);
    expect(useAnnouncementsStore.getState().active).toEqual([]);
  });

  it("lets a failed silent check change nothing and a failed manual check set only the error", async () => {
    installFakeTransport({ check_for_app_update: () => answer({ status: "update_required", accountRequired: true, announcements: [announcement("a")] }) });
    await run_update_check(true);
    const before = {
      lock: useAppLockStore.getState().handshake,
      active: useAnnouncementsStore.getState().active,
    };
    installFakeTransport({
      check_for_app_update: () => {
        throw "network_error";
      },
    });
    await run_update_check(true);
    expect(phase()).toBe("required-blocking");
    await run_update_check(false);
    expect(phase()).toBe("error");
    expect(lock()).toEqual({ blocked: true, reason: "update_required" });
    expect(useAppLockStore.getState().handshake).toBe(before.lock);
    expect(useAnnouncementsStore.getState().active).toBe(before.active);
    expect(useAccountRequiredStore.getState().accountRequired).toBe(true);
  });

  it("keeps the phase at checking while only silent checks fail", async () => {
    installFakeTransport({
      check_for_app_update: () => {
        throw "network_error";
      },
    });
    await run_update_check(true);
    await run_update_check(true);
    expect(phase()).toBe("checking");
  });

  it("applies overlapping checks only when no later check has applied its own", async () => {
    const answers = [deferred(), deferred(), deferred()];
    let n = 0;
    installFakeTransport({ check_for_app_update: () => answers[n++]!.promise });
    const first = run_update_check(true);
    const second = run_update_check(true);
    const third = run_update_check(false);
    answers[1]!.resolve(answer({ status: "ok" }));
    await second;
    expect(phase()).toBe("ok");
    // The older answer would lock again, and the older failure would report an error.
    answers[0]!.resolve(answer({ status: "update_required" }));
    await first;
    expect(lock().blocked).toBe(false);
    answers[2]!.resolve(answer({ status: "deprecated" }));
    await third;
    expect(lock()).toEqual({ blocked: true, reason: "deprecated" });
    expect(phase()).toBe("deprecated-blocking");
  });

  it("keeps downloading when a later check finds the download already running", async () => {
    vi.useFakeTimers();
    const running = deferred();
    let finished = false;
    let calls = 0;
    const fake = installFakeTransport({
      check_for_app_update: () => answer({ status: "update_available" }),
      download_app_update: () => {
        calls += 1;
        if (calls === 1) return running.promise;
        if (finished) return { status: "Completed" };
        throw "busy";
      },
    });
    void run_update_check(true);
    await settle();
    void run_update_check(true);
    await settle();
    expect(phase()).toBe("downloading");
    await act(() => vi.advanceTimersByTimeAsync(BUSY_RETRY_MS));
    expect(phase()).toBe("downloading");
    expect(fake.callsTo("download_app_update")).toHaveLength(3);
    finished = true;
    running.resolve({ status: "Completed" });
    await settle();
    expect(phase()).toBe("ready-to-restart");
    await act(() => vi.advanceTimersByTimeAsync(BUSY_RETRY_MS * 3));
    expect(fake.callsTo("download_app_update")).toHaveLength(3);
    expect(phase()).toBe("ready-to-restart");
  });

  it("lets a download that ends after a later check locked the app leave the phase alone", async () => {
    const running = deferred();
    let status = "update_available";
    installFakeTransport({
      check_for_app_update: () => answer({ status }),
      download_app_update: () => running.promise,
    });
    const first = run_update_check(true);
    await settle();
    status = "update_required";
    await run_update_check(true);
    running.resolve({ status: "Completed" });
    await first;
    expect(phase()).toBe("required-blocking");
  });
});

describe("useUpdateCheck", () => {
  function install() {
    const fake: FakeTransport = installFakeTransport({
      check_for_app_update: () => answer(),
    });
    return fake;
  }
  const checks = (fake: FakeTransport) => fake.callsTo("check_for_app_update").length;

  it("checks at once and every fifteen minutes, and stops on unmount", async () => {
    vi.useFakeTimers();
    const fake = install();
    const { unmount } = renderHook(() => useUpdateCheck());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(checks(fake)).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1));
    expect(checks(fake)).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(checks(fake)).toBe(2);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2));
    expect(checks(fake)).toBe(2);
  });

  it("checks again once per change to connected, not on repeats or other changes", async () => {
    const fake = install();
    renderHook(() => useUpdateCheck());
    await act(settle);
    expect(checks(fake)).toBe(1);
    const set = (status: "connected" | "error" | "disconnected") =>
      act(() => useConnectionStatusStore.getState().setStatus(status));
    set("connected");
    set("connected");
    expect(checks(fake)).toBe(2);
    set("error");
    set("disconnected");
    expect(checks(fake)).toBe(2);
    set("connected");
    expect(checks(fake)).toBe(3);
  });

  it("does not count a status already connected at the first render as a change", async () => {
    useConnectionStatusStore.setState({ status: "connected" });
    const fake = install();
    renderHook(() => useUpdateCheck());
    await act(settle);
    act(() => useConnectionStatusStore.getState().setStatus("connected"));
    expect(checks(fake)).toBe(1);
  });

  it("keeps each progress payload and removes a listener that registers after unmount", async () => {
    const fake = install();
    const { unmount } = renderHook(() => useUpdateCheck());
    await act(settle);
    act(() => fake.emitEvent("app-update-progress", { downloaded: 10, total: 100 }));
    expect(useAppUpdatePhaseStore.getState().progress).toEqual({ downloaded: 10, total: 100 });
    unmount();
    act(() => fake.emitEvent("app-update-progress", { downloaded: 20, total: 100 }));
    expect(useAppUpdatePhaseStore.getState().progress).toEqual({ downloaded: 10, total: 100 });

    const registered = deferred();
    const late = installFakeTransport({
      check_for_app_update: () => answer(),
      "plugin:event|listen": async (args) => {
        await registered.promise;
        return late.builtIn("plugin:event|listen")(args);
      },
    });
    const second = renderHook(() => useUpdateCheck());
    second.unmount();
    registered.resolve(undefined);
    await act(settle);
    expect(late.callsTo("plugin:event|unlisten")).toHaveLength(1);
    act(() => late.emitEvent("app-update-progress", { downloaded: 99, total: 100 }));
    expect(useAppUpdatePhaseStore.getState().progress).toEqual({ downloaded: 10, total: 100 });
  });
});
