import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { WithEnglish } from "@/test/english";
import { type UpdatePhase, useAppUpdatePhaseStore } from "./app-update-phase-store";
import { answer, resetServerLinkStores } from "./test-support";
import { UpdateBanner } from "./update-banner";
import { UpdateCheckControls } from "./update-check-controls";

const setPhase = (phase: UpdatePhase, progress = useAppUpdatePhaseStore.getState().progress) =>
  act(() => useAppUpdatePhaseStore.setState({ phase, progress }));
const banner = () => document.querySelector("[data-update-banner]");

beforeEach(() => resetServerLinkStores());

describe("the update banner", () => {
  it.each([
    { progress: null, text: "Downloading update… 0%" },
    { progress: { downloaded: 1, total: 3 }, text: "Downloading update… 33%" },
    { progress: { downloaded: 2, total: 3 }, text: "Downloading update… 67%" },
    { progress: { downloaded: 7, total: 0 }, text: "Downloading update… 100%" },
  ])("reads $text for $progress", ({ progress, text }) => {
    render(<UpdateBanner />, { wrapper: WithEnglish });
    setPhase("downloading", progress);
    expect(banner()?.textContent).toBe(text);
  });

  it.each(["checking", "ok", "optional-available", "required-blocking", "deprecated-blocking", "error"] as const)(
    "shows nothing in %s",
    (phase) => {
      render(<UpdateBanner />, { wrapper: WithEnglish });
      setPhase(phase);
      expect(banner()).toBeNull();
    },
  );

  it("restarts into the installer, shows nothing when that fails, and stays closed once closed", async () => {
    const fake = installFakeTransport({
      install_app_update: () => {
        throw "install_failed";
      },
    });
    const first = render(<UpdateBanner />, { wrapper: WithEnglish });
    setPhase("ready-to-restart");
    expect(banner()?.textContent).toContain("Update ready");
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await act(() => Promise.resolve());
    expect(fake.callsTo("install_app_update")).toHaveLength(1);
    expect(banner()?.textContent).toBe("Update readyRestart");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(banner()).toBeNull();
    first.unmount();
    render(<UpdateBanner />, { wrapper: WithEnglish });
    setPhase("downloading");
    expect(banner()).toBeNull();
  });
});

describe("the update check controls", () => {
  it("stay disabled with a spinner while checking, then write one line per phase", async () => {
    const reply = deferred();
    const fake = installFakeTransport({ check_for_app_update: () => reply.promise });
    render(<UpdateCheckControls />, { wrapper: WithEnglish });
    const check = screen.getByRole<HTMLButtonElement>("button", { name: "Check for Updates" });
    expect(check.disabled).toBe(true);
    expect(check.querySelector(".animate-spin")).not.toBeNull();
    const lines: Record<string, string | null> = {};
    for (const phase of [
      "ok",
      "optional-available",
      "downloading",
      "ready-to-restart",
      "error",
      "required-blocking",
      "deprecated-blocking",
    ] as const) {
      setPhase(phase);
      lines[phase] = document.querySelector("[data-update-phase]")?.textContent ?? null;
    }
    expect(lines).toEqual({
      ok: "You're up to date",
      "optional-available": "Update available",
      downloading: "Downloading update…",
      "ready-to-restart": "Update ready — restart to apply",
      error: "Couldn't check for updates",
      "required-blocking": null,
      "deprecated-blocking": null,
    });
    expect(check.disabled).toBe(false);
    expect(check.querySelector(".animate-spin")).toBeNull();
    fireEvent.click(check);
    expect(fake.callsTo("check_for_app_update")).toHaveLength(1);
    await act(async () => reply.reject("network_error"));
    expect(useAppUpdatePhaseStore.getState().phase).toBe("error");
    setPhase("error");
    installFakeTransport({ check_for_app_update: () => answer() });
    fireEvent.click(check);
    await act(() => Promise.resolve());
    expect(document.querySelector("[data-update-phase]")?.textContent).toBe("You're up to date");
  });
});
