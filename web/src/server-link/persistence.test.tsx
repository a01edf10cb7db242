import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { type FakeStorePlugin, createFakeStorePlugin } from "@/platform/testing/fake-store-plugin";
import { WithEnglish } from "@/test/english";

type Hydrating = { persist: { hasHydrated(): boolean; onFinishHydration(cb: () => void): () => void } };
const hydrated = (store: Hydrating) =>
  new Promise<void>((resolve) => {
    if (store.persist.hasHydrated()) resolve();
    else store.persist.onFinishHydration(() => resolve());
  });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A fresh page over the same store files, as after a restart; status checks never answer.
async function loadPage(plugin: FakeStorePlugin) {
  vi.resetModules();
  const { installFakeTransport } = await import("@/platform/testing/fake-transport");
  const fake = installFakeTransport({
    ...plugin.handlers,
    log_client_error: () => null,
    check_for_app_update: () => new Promise(() => undefined),
    download_app_update: () => new Promise(() => undefined),
  });
  const link = await import("./index");
  await Promise.all([hydrated(link.useAnnouncementsStore), hydrated(link.useAppLockStore)]);
  await settle();
  return { fake, ...link };
}

describe("what survives a restart", () => {
  it("keeps only the dismissed ids of the announcements, for good", async () => {
    const plugin = createFakeStorePlugin();
    const first = await loadPage(plugin);
    const announcement = (id: string) => ({ id, kind: "info", blocking: false, dismissAfterSeconds: 0, title: {}, body: {}, link: null });
    first.useAnnouncementsStore.getState().setActive([announcement("A"), announcement("B")]);
    first.useAnnouncementsStore.getState().dismiss("A");
    first.useAnnouncementsStore.getState().dismiss("A");
    await settle();
    expect(plugin.savedRecord("settings.json", "korvane-announcements")).toEqual({ state: { dismissedIds: ["A"] }, version: 0 });

    const second = await loadPage(plugin);
    expect(second.useAnnouncementsStore.getState()).toMatchObject({ active: [], dismissedIds: ["A"] });
  });

  it("shows a stored lock as soon as the store has read its file, before any check answers", async () => {
    const handshake = { status: "update_required", latestVersion: "4.0.0", mandatory: true, notes: "", migrationUrl: "", accountRequired: false, announcements: [] };
    const plugin = createFakeStorePlugin({
      "settings.json": {
        "korvane-app-lock": JSON.stringify({ state: { blocked: true, reason: "update_required", handshake }, version: 0 }),
      },
    });
    const page = await loadPage(plugin);
    expect(page.useAppLockStore.getState()).toMatchObject({ blocked: true, reason: "update_required", handshake });
    render(<page.AppLockOverlay />, { wrapper: WithEnglish });
    await act(settle);
    expect(screen.getByText("Version 4.0.0 is required to keep using Korvane.")).toBeTruthy();
    expect(page.fake.callsTo("check_for_app_update")).toHaveLength(0);

    await act(async () => {
      page.useAppLockStore.getState().clearLock();
      await settle();
    });
    expect(plugin.savedRecord("settings.json", "korvane-app-lock")).toEqual({
      state: { blocked: false, reason: null, handshake: null },
      version: 0,
    });
  });
});
