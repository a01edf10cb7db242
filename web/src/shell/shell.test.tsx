import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useKeptRecordsStore } from "@/state/kept-records-store";
import { useSettingsStore } from "@/state/settings-store";
import { WithTranslations } from "@/test/i18n";
import { KeptRecordsNotice } from "./kept-records-notice";
import { LogoMark, LogoWordmark } from "./logo";
import { PromptDirectionToggle } from "./prompt-direction-toggle";
import { SIDEBAR_LINKS, SidebarLinks } from "./sidebar-links";
import { FALLBACK_WEBVIEW_STATUS, WEBVIEW_DOWNLOAD_URL, WebviewTooOldScreen } from "./webview-status";

describe("shell components", () => {
  it("PromptDirectionToggle shows the other direction and switches to it", () => {
    act(() => {
      useSettingsStore.setState({ promptDirection: "rtl" });
    });
    render(<PromptDirectionToggle />, { wrapper: WithTranslations });
    const button = screen.getByRole("button", { name: "Switch prompt direction" });
    expect(button.textContent).toBe("LTR");
    fireEvent.click(button);
    expect(useSettingsStore.getState().promptDirection).toBe("ltr");
    expect(button.textContent).toBe("RTL");
  });

  it("the kept-records notice names each copy once and goes when closed", () => {
    const { container } = render(<KeptRecordsNotice />, { wrapper: WithTranslations });
    expect(container.textContent).toBe("");
    act(() => {
      const { add } = useKeptRecordsStore.getState();
      add({ store: "korvane-settings", copy: "/d/settings.json.corrupt-1" });
      add({ store: "korvane-app-lock", copy: "/d/settings.json.corrupt-1" });
    });
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("A copy of the file it was in was kept here:");
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(["/d/settings.json.corrupt-1"]);
    act(() => useKeptRecordsStore.getState().add({ store: "korvane-activity", copy: "/d/activity.json.corrupt-2" }));
    expect(notice.textContent).toContain("Copies of the files it was in were kept here:");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(useKeptRecordsStore.getState().kept).toEqual([]);
  });

  it("SidebarLinks opens each address through the shell plugin and keeps quiet on failure", async () => {
    const fake = installFakeTransport({
      "plugin:shell|open": () => {
        throw "not allowed";
      },
    });
    render(<SidebarLinks />, { wrapper: WithTranslations });
    const nav = screen.getByRole("navigation", { name: "Links" });
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Tutorials", "Prompt bank", "Instagram"]);
    expect(nav.contains(buttons[0])).toBe(true);
    buttons.forEach((b) => fireEvent.click(b));
    await act(async () => undefined);
    expect(fake.callsTo("plugin:shell|open").map((c) => c.args)).toEqual(
      SIDEBAR_LINKS.map((l) => ({ path: l.url, with: undefined })),
    );
  });

  it("the webview gate shows both versions as releases the user can compare, each isolated", async () => {
    const fake = installFakeTransport({ "plugin:shell|open": () => null });
    // The native answer numbers release series (2.38 → 238); the fallback carries minimum 0.
    const cases = [
      [{ version: "2.38.1", major: 238, supported: false, minimum: 240 }, "2.38.1", "2.40+"],
      [{ version: "2.4.11", major: 204, supported: false, minimum: 250 }, "2.4.11", "2.50+"],
      [{ ...FALLBACK_WEBVIEW_STATUS, supported: false }, "?", "2.40+"],
    ] as const;
    for (const [status, installed, required] of cases) {
      const { unmount } = render(<WebviewTooOldScreen status={status} />, { wrapper: WithTranslations });
      const values = Array.from(document.querySelectorAll("bdi")).map((e) => e.textContent);
      expect(values).toEqual([installed, required]);
      unmount();
    }
    render(<WebviewTooOldScreen status={{ version: "2.38.1", major: 238, supported: false, minimum: 240 }} />, {
      wrapper: WithTranslations,
    });
    expect(screen.getByRole("heading").textContent).toContain("WebKitGTK");
    const link = screen.getByRole("link");
    expect(link.textContent).toContain("WebKitGTK");
    expect(link.getAttribute("href")).toBe(WEBVIEW_DOWNLOAD_URL);
    // The window stays on the app; the system browser gets the address.
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => {
      link.dispatchEvent(click);
    });
    expect(click.defaultPrevented).toBe(true);
    expect(fake.callsTo("plugin:shell|open").map((c) => c.args)).toEqual([{ path: WEBVIEW_DOWNLOAD_URL, with: undefined }]);
  });

  it("two logos on one page keep their own gradient and filter ids", () => {
    const { container } = render(
      <>
        <LogoMark />
        <LogoMark />
      </>,
    );
    const [a, b] = Array.from(container.querySelectorAll("svg"));
    const ids = (svg: SVGElement) => Array.from(svg.querySelectorAll("[id]")).map((e) => e.id);
    expect(ids(a).filter((id) => ids(b).includes(id))).toEqual([]);
    for (const svg of [a, b]) {
      const refs = Array.from(svg.querySelectorAll("[fill^='url('], [filter]")).map((e) =>
        (e.getAttribute("fill") ?? e.getAttribute("filter"))!.slice(5, -1),
      );
      expect(refs.length).toBeGreaterThan(0);
      expect(refs.every((id) => ids(svg).includes(id))).toBe(true);
    }
  });

  it("LogoWordmark places the emblem by direction and inks the lettering by theme", () => {
    window.matchMedia = (() => ({ matches: true, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    act(() => {
      useSettingsStore.setState({ theme: "system" });
    });
    const { container } = render(
      <>
        <LogoWordmark dir="ltr" theme="light" />
        <LogoWordmark dir="rtl" />
      </>,
    );
    const [ltr, rtl] = Array.from(container.querySelectorAll("svg"));
    expect(ltr.querySelector("g")!.getAttribute("transform")).toBe("translate(9.7615743 9.9307592) scale(0.20283579)");
    expect(rtl.querySelector("g")!.getAttribute("transform")).toBe("translate(229.76157 9.9307592) scale(0.20283579)");
    expect(ltr.querySelector("text")!.getAttribute("fill")).toBe("#000");
    expect(rtl.querySelector("text")!.getAttribute("fill")).toBe("#fff");
  });
});
