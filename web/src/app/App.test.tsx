import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeHandler, installFakeTransport } from "@/platform/testing/fake-transport";
import { WithTranslations, testI18n } from "@/test/i18n";
import { App } from "./App";
import { useModelAvailabilityStore } from "@/local-ai";
import { startupGeometryMessage } from "./startup-geometry";

// The native answer's shape: release series as numbers.
const supported = { version: "2.50.6", major: 250, supported: true, minimum: 240 };
const tooOld = { version: "2.38.1", major: 238, supported: false, minimum: 240 };

function start(webviewStatus: FakeHandler) {
  const fake = installFakeTransport({
    webview_status: webviewStatus,
    log_client_info: () => null,
    set_region_capture_hotkey_enabled: () => null,
    check_model_exists: (args) => (args as { filename: string }).filename === "object-detect-fast.bin",
  });
  const view = render(
    <WithTranslations>
      <App />
    </WithTranslations>,
  );
  return { fake, ...view };
}

const layout = () => document.querySelector('[data-slot="app-layout"]');

describe("App", () => {
  beforeEach(() => {
    window.matchMedia = (() => ({
      matches: true,
      addEventListener() {},
      removeEventListener() {},
    })) as unknown as typeof window.matchMedia;
  });
  afterEach(() => document.documentElement.classList.remove("dark"));

  it("draws the layout while the status is unknown and when it is supported", async () => {
    let answer!: (s: unknown) => void;
    const { fake } = start(() => new Promise((r) => (answer = r)));
    expect(layout()).toBeTruthy();
    await act(async () => answer(supported));
    expect(layout()).toBeTruthy();
    expect(fake.callsTo("webview_status")).toHaveLength(1);
  });

  it("replaces everything with the gate page when unsupported, while the start-up hooks still run", async () => {
    const { fake } = start(() => tooOld);
    await screen.findByRole("alert");
    expect(layout()).toBeNull();
    expect(screen.getByText("2.38.1")).toBeTruthy();
    expect(screen.getByText("2.40+")).toBeTruthy();
    expect(screen.getByRole("link", { name: testI18n.t("webviewTooOld.download") })).toBeTruthy();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    await waitFor(() => expect(fake.callsTo("log_client_info")).toHaveLength(1));
  });

  it("counts a failed status call as supported", async () => {
    const { fake } = start(() => {
      throw "Command webview_status not found";
    });
    await waitFor(() => expect(fake.callsTo("webview_status")).toHaveLength(1));
    await act(async () => undefined);
    expect(layout()).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("records whether the fast object detector's model file is present", async () => {
    useModelAvailabilityStore.setState({ present: {} });
    const { fake } = start(() => supported);
    await waitFor(() => expect(useModelAvailabilityStore.getState().present).toEqual({ "object-detect-fast.bin": true }));
    expect(fake.callsTo("check_model_exists").map((c) => c.args)).toEqual([{ filename: "object-detect-fast.bin" }]);
  });

  it("logs the start-up geometry once per mount, after a frame", async () => {
    const { fake, unmount } = start(() => supported);
    expect(fake.callsTo("log_client_info")).toHaveLength(0);
    await waitFor(() => expect(fake.callsTo("log_client_info")).toHaveLength(1));
    expect(fake.callsTo("log_client_info")[0].args).toEqual({
      context: "startup geometry",
      message: startupGeometryMessage(),
    });
    unmount();
    const again = start(() => supported);
    await waitFor(() => expect(again.fake.callsTo("log_client_info")).toHaveLength(1));
  });
});

describe("startupGeometryMessage", () => {
  it("writes the window, the screen and the two elements' rounded boxes", () => {
    Object.defineProperty(window, "devicePixelRatio", { value: 1.25, configurable: true });
    const sidebar = document.createElement("div");
    sidebar.dataset.slot = "sidebar-container";
    sidebar.getBoundingClientRect = () => ({ width: 255.6, height: 719.4, left: 0.4, top: -0.2 }) as DOMRect;
    document.body.append(sidebar);
    const { innerWidth, innerHeight, screen: s } = window;
    expect(startupGeometryMessage()).toBe(
      `viewport ${innerWidth}x${innerHeight}, dpr 1.25, screen ${s.width}x${s.height}, ` +
        `avail ${s.availWidth}x${s.availHeight}, sidebar 256x719@0,0, generate absent`,
    );
    sidebar.remove();
  });
});
