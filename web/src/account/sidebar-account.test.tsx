import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { SidebarProvider } from "@/components/ui/sidebar";
import { TooltipProvider } from "@/components/ui/tooltip";
import { PRICING_PAGE } from "@/lib/product-pages";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { useAccountStore } from "./account-store";
import { ConnectionIndicator, SidebarAccountActions, SidebarAccountEntry } from "./sidebar-account";

let fake: FakeTransport;
let openFails = false;

beforeEach(() => {
  openFails = false;
  fake = installFakeTransport({
    "plugin:shell|open": () => {
      if (openFails) throw "no browser";
      return null;
    },
  });
  useSettingsStore.setState({ showSidebarBalance: false });
  useConnectionStatusStore.setState({ status: "connected" });
  useAccountStore.setState({
    status: "connected",
    credits: { remaining: 1234.9, total: 2000, expiresAt: null },
    creditsStale: false,
  });
});

const inSidebar = (node: React.ReactNode) =>
  render(
    <WithEnglish>
      <TooltipProvider>
        <SidebarProvider>{node}</SidebarProvider>
      </TooltipProvider>
    </WithEnglish>,
  );

describe("the sidebar's account pieces", () => {
  it("the badge is masked until shown; the toggle says which and flips the setting", () => {
    inSidebar(<SidebarAccountEntry />);
    expect(screen.getByRole("img", { name: "Balance hidden: ••••" }).textContent).toBe("••••");
    const toggle = screen.getByRole("button", { name: "Show balance" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(toggle);
    expect(useSettingsStore.getState().showSidebarBalance).toBe(true);
    const badge = screen.getByRole("img", { name: "Remaining credits: 1,234" });
    expect(badge.getAttribute("title")).toBe("Remaining credits: 1,234");
    expect(screen.getByRole("button", { name: "Hide balance" }).getAttribute("aria-pressed")).toBe("true");

    act(() => useAccountStore.setState({ creditsStale: true }));
    expect(screen.getByRole("img", { name: "Last known balance: 1,234" })).toBeTruthy();
    act(() => useAccountStore.setState({ credits: null }));
    expect(screen.getByRole("img", { name: "Balance unavailable: —" })).toBeTruthy();
    // The status dot follows the account.
    act(() => useAccountStore.setState({ status: "reauth_required" }));
    expect(document.querySelector("[data-account-status]")?.getAttribute("data-account-status")).toBe("reauth_required");
  });

  it('"Get credits" opens the pricing page; a failure shows until the next click', async () => {
    inSidebar(<SidebarAccountActions />);
    fireEvent.click(screen.getByRole("button", { name: "Get credits" }));
    expect(fake.callsTo("plugin:shell|open")[0].args).toMatchObject({ path: PRICING_PAGE });
    expect(screen.queryByRole("alert")).toBeNull();

    openFails = true;
    fireEvent.click(screen.getByRole("button", { name: "Get credits" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Couldn't open the website. Visit korvane.com/pricing in your browser.",
    );
    openFails = false;
    fireEvent.click(screen.getByRole("button", { name: "Get credits" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failure's alert goes with the next click elsewhere, a move to another view among them", async () => {
    openFails = true;
    inSidebar(
      <>
        <SidebarAccountActions />
        <button type="button">Gallery</button>
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Get credits" }));
    await screen.findByRole("alert");
    fireEvent.click(screen.getByRole("button", { name: "Gallery" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("refreshes the credits on focus while the page is visible and the server reachable", () => {
    const refreshCredits = vi.fn(async () => undefined);
    useAccountStore.setState({ refreshCredits });
    inSidebar(<SidebarAccountActions />);
    const focus = () =>
      act(() => {
        window.dispatchEvent(new Event("focus"));
      });
    focus();
    expect(refreshCredits).toHaveBeenCalledTimes(1);

    act(() => useConnectionStatusStore.setState({ status: "disconnected" }));
    focus();
    act(() => useConnectionStatusStore.setState({ status: "connected" }));
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    focus();
    hidden.mockRestore();
    expect(refreshCredits).toHaveBeenCalledTimes(1);
  });

  it("the connection indicator names the server's status", () => {
    render(
      <WithEnglish>
        <ConnectionIndicator />
      </WithEnglish>,
    );
    const texts: [status: "connecting" | "connected" | "disconnected" | "error", text: string][] = [
      ["connecting", "Connecting…"],
      ["connected", "Connected"],
      ["disconnected", "Disconnected"],
      ["error", "Connection Error"],
    ];
    for (const [status, text] of texts) {
      act(() => useConnectionStatusStore.setState({ status }));
      expect(screen.getByText(text)).toBeTruthy();
    }
  });
});
