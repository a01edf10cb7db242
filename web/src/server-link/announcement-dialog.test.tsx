import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { WithEnglish } from "@/test/english";
import { AnnouncementDialog, normalize_announcement_kind } from "./announcement-dialog";
import { useAnnouncementsStore } from "./announcements-store";
import { useAppLockStore } from "./app-lock-store";
import { answer, announcement, resetServerLinkStores } from "./test-support";

const show = (list: ReturnType<typeof announcement>[]) =>
  act(() => {
    useAnnouncementsStore.getState().setActive(list);
  });
const dialog = () => screen.queryByRole("dialog");
const gotIt = () => screen.getByRole<HTMLButtonElement>("button", { name: /^Got it/ });
const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

function renderDialog() {
  return render(<AnnouncementDialog />, { wrapper: WithEnglish });
}

beforeEach(() => {
  resetServerLinkStores();
  installFakeTransport({ "plugin:shell|open": () => null });
});
afterEach(() => vi.useRealTimers());

describe("the announcement queue", () => {
  it("shows the first undismissed announcement in server order, then the next", () => {
    renderDialog();
    show([announcement("A"), announcement("B")]);
    expect(dialog()?.textContent).toContain("Title A");
    fireEvent.click(gotIt());
    expect(dialog()?.textContent).toContain("Title B");
    expect(useAnnouncementsStore.getState().dismissedIds).toEqual(["A"]);
    fireEvent.click(gotIt());
    expect(dialog()).toBeNull();
    act(() => {
      useAnnouncementsStore.getState().dismiss("A");
    });
    expect(useAnnouncementsStore.getState().dismissedIds).toEqual(["A", "B"]);
  });

  it("lets a blocking first announcement hold back the rest, with no way to dismiss it", () => {
    renderDialog();
    show([announcement("A", { blocking: true }), announcement("B")]);
    expect(dialog()?.textContent).toContain("Title A");
    expect(screen.queryByRole("button", { name: /^Got it/ })).toBeNull();
    escape();
    fireEvent.pointerDown(document.body);
    expect(dialog()?.textContent).toContain("Title A");
    // A later check no longer sends it.
    show([announcement("B")]);
    expect(dialog()?.textContent).toContain("Title B");
  });

  it("counts a delay down second by second, then lets the button and Escape dismiss", () => {
    vi.useFakeTimers();
    renderDialog();
    show([announcement("A", { dismissAfterSeconds: 5 }), announcement("B", { dismissAfterSeconds: 2 })]);
    for (const left of [5, 4, 3, 2, 1]) {
      expect(gotIt().textContent).toBe(`Got it(${left})`);
      expect(gotIt().disabled).toBe(true);
      escape();
      expect(dialog()?.textContent).toContain("Title A");
      act(() => {
        vi.advanceTimersByTime(1000);
      });
    }
    expect(gotIt().textContent).toBe("Got it");
    expect(gotIt().disabled).toBe(false);
    escape();
    expect(dialog()?.textContent).toContain("Title B");
    // The next one counts its own delay from the start.
    expect(gotIt().textContent).toBe("Got it(2)");
    expect(screen.getByText("(2)").getAttribute("dir")).toBe("ltr");
  });

  it("shows nothing while the app is locked", () => {
    act(() => {
      useAppLockStore.getState().setLock("update_required", answer({ status: "update_required" }));
    });
    renderDialog();
    show([announcement("A")]);
    expect(dialog()).toBeNull();
  });
});

describe("an announcement's content", () => {
  it("writes each text in the direction of its locale and the fallback title in the page's", () => {
    renderDialog();
    show([announcement("A", { title: {}, body: { fa: "سلام\nدنیا" } })]);
    const title = screen.getByText("Announcement");
    expect(title.hasAttribute("dir")).toBe(false);
    const body = screen.getByText(/سلام/);
    expect(body.getAttribute("dir")).toBe("rtl");
    expect(body.textContent).toBe("سلام\nدنیا");
    expect(body.classList.contains("whitespace-pre-line")).toBe(true);
  });

  it("keeps markup in server texts as plain text", () => {
    renderDialog();
    show([announcement("A", { title: { en: "<b>Bold</b>" }, body: { en: "<img src=x onerror=alert(1)>" } })]);
    expect(screen.getByText("<b>Bold</b>").tagName).toBe("SPAN");
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector("b")).toBeNull();
  });

  it("opens an https link without dismissing, and leaves any other address's button disabled", () => {
    const fake = installFakeTransport({ "plugin:shell|open": () => null });
    renderDialog();
    show([
      announcement("A", { link: { url: "https://korvane.com/news", label: { en: "Read" } } }),
      announcement("B", { link: { url: "javascript:alert(1)", label: {} } }),
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Read" }));
    expect(fake.callsTo("plugin:shell|open").map((c) => (c.args as { path: string }).path)).toEqual(["https://korvane.com/news"]);
    expect(dialog()?.textContent).toContain("Title A");
    fireEvent.click(gotIt());
    const learnMore = screen.getByRole("button", { name: "Learn more" });
    expect((learnMore as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(learnMore);
    expect(fake.callsTo("plugin:shell|open")).toHaveLength(1);
  });

  it.each([
    { kind: "info", normal: "info" },
    { kind: "promo", normal: "promo" },
    { kind: "warning", normal: "warning" },
    { kind: "", normal: "info" },
    { kind: "Warning", normal: "info" },
    { kind: undefined, normal: "info" },
  ])("takes kind $kind as $normal", ({ kind, normal }) => {
    expect(normalize_announcement_kind(kind)).toBe(normal);
  });
});
