import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSession } from "@/app/reset-session";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useNavigationStore } from "@/state/navigation-store";
import { WithEnglish, englishI18n } from "@/test/english";
import { useAccountRequiredStore } from "./account-required-store";
import { CompletionNotifications, NOTIFICATION_LIFETIME_MS } from "./completion-notifications";
import { Lightbox } from "./lightbox";
import { useLightboxStore } from "./lightbox-store";
import { useNotificationStore } from "./notification-store";

const en = (key: string) => englishI18n.t(key);
const image = (n: number) => ({ url: `blob:app://localhost/${n}`, label: `Image ${n}` });
const three = [image(1), image(2), image(3)];

function Wrapper({ children }: { children: React.ReactNode }) {
  return (
    <WithEnglish>
      <TooltipProvider>{children}</TooltipProvider>
    </WithEnglish>
  );
}

describe("the in-memory stores", () => {
  beforeEach(() => {
    act(() => {
      useNotificationStore.setState({ notifications: [] });
      useLightboxStore.setState({ images: [], index: 0, open: false });
    });
  });

  it("keeps the last three notifications and dismisses by id", () => {
    const { show, dismiss } = useNotificationStore.getState();
    const ids = [1, 2, 3, 4].map((n) =>
      show({ kind: n % 2 ? "image" : "video", saveState: "saved", viewResult: () => undefined }),
    );
    expect(new Set(ids).size).toBe(4);
    expect(useNotificationStore.getState().notifications.map((n) => n.id)).toEqual(ids.slice(1));
    const before = useNotificationStore.getState().notifications;
    dismiss("unknown");
    expect(useNotificationStore.getState().notifications).toBe(before);
    dismiss(ids[2]);
    expect(useNotificationStore.getState().notifications.map((n) => n.id)).toEqual([ids[1], ids[3]]);
  });

  it("opens the lightbox at an index and closes it keeping the list", () => {
    const { openAt, close, setIndex } = useLightboxStore.getState();
    openAt(three, 2);
    expect(useLightboxStore.getState()).toMatchObject({ images: three, index: 2, open: true });
    setIndex(0);
    close();
    expect(useLightboxStore.getState()).toMatchObject({ images: three, index: 0, open: false });
    openAt(three, 1);
    resetSession();
    expect(useLightboxStore.getState()).toMatchObject({ open: false, index: 1 });
  });

  it("the account flag follows its setter", () => {
    expect(useAccountRequiredStore.getState().accountRequired).toBe(false);
    useAccountRequiredStore.getState().setAccountRequired(true);
    expect(useAccountRequiredStore.getState().accountRequired).toBe(true);
    useAccountRequiredStore.getState().setAccountRequired(false);
  });
});

describe("CompletionNotifications", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    act(() => {
      useNotificationStore.setState({ notifications: [] });
      useNavigationStore.setState({ activeView: "video-generate" });
    });
  });
  afterEach(() => vi.useRealTimers());

  const show = (kind: "image" | "video", saveState: "saved" | "not-configured", viewResult = vi.fn()) =>
    act(() => void useNotificationStore.getState().show({ kind, saveState, viewResult }));

  it("shows a card per finished job with the gallery button only when saved", () => {
    render(<CompletionNotifications />, { wrapper: Wrapper });
    show("image", "saved");
    show("video", "not-configured");
    const [saved, unsaved] = screen.getAllByRole("status");
    expect(within(saved).getByText(en("completionNotification.image.title"))).toBeTruthy();
    expect(within(saved).getByText(en("completionNotification.saveState.saved"))).toBeTruthy();
    expect(within(saved).queryByRole("button", { name: en("completionNotification.openGallery") })).toBeTruthy();
    expect(within(unsaved).getByText(en("completionNotification.video.title"))).toBeTruthy();
    expect(within(unsaved).queryByRole("button", { name: en("completionNotification.openGallery") })).toBeNull();

    fireEvent.click(within(saved).getByRole("button", { name: en("completionNotification.openGallery") }));
    expect(useNavigationStore.getState().activeView).toBe("gallery");
    expect(useNotificationStore.getState().notifications).toHaveLength(1);
    fireEvent.click(within(unsaved).getByRole("button", { name: en("completionNotification.dismiss") }));
    expect(useNotificationStore.getState().notifications).toHaveLength(0);
  });

  it("View result calls the raiser's function and removes the card", () => {
    render(<CompletionNotifications />, { wrapper: Wrapper });
    const viewResult = vi.fn(() => useNavigationStore.getState().setActiveView("generate"));
    show("image", "saved", viewResult);
    fireEvent.click(screen.getByRole("button", { name: en("completionNotification.viewResult") }));
    expect(viewResult).toHaveBeenCalledTimes(1);
    expect(useNavigationStore.getState().activeView).toBe("generate");
    expect(useNotificationStore.getState().notifications).toHaveLength(0);
  });

  it("a card left alone goes after 10 s, each on its own clock", () => {
    render(<CompletionNotifications />, { wrapper: Wrapper });
    show("image", "saved");
    act(() => void vi.advanceTimersByTime(4000));
    show("video", "saved");
    act(() => void vi.advanceTimersByTime(NOTIFICATION_LIFETIME_MS - 4001));
    expect(useNotificationStore.getState().notifications).toHaveLength(2);
    act(() => void vi.advanceTimersByTime(1));
    expect(useNotificationStore.getState().notifications.map((n) => n.kind)).toEqual(["video"]);
    act(() => void vi.advanceTimersByTime(4000));
    expect(useNotificationStore.getState().notifications).toHaveLength(0);
  });
});

describe("Lightbox", () => {
  beforeEach(() => {
    act(() => useLightboxStore.setState({ images: [], index: 0, open: false }));
  });

  const openAt = (images: typeof three, index: number) =>
    act(() => useLightboxStore.getState().openAt(images, index));

  it("one image: title, no position, no paging, arrows do nothing", () => {
    render(<Lightbox />, { wrapper: Wrapper });
    openAt([image(7)], 0);
    const dialog = screen.getByRole("dialog", { name: "Image 7" });
    expect(within(dialog).getByRole("img", { name: "Image 7" }).getAttribute("src")).toBe(image(7).url);
    expect(within(dialog).queryByRole("button", { name: en("common.next") })).toBeNull();
    expect(dialog.querySelector("[data-slot='lightbox-thumbnails']")).toBeNull();
    expect(within(dialog).getByText("100%", { selector: "[data-slot='zoom-level']" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(useLightboxStore.getState().index).toBe(0);
  });

  it("pages around the list with the arrows (no modifiers), the buttons and the thumbnails", () => {
    render(<Lightbox />, { wrapper: Wrapper });
    openAt(three, 2);
    expect(screen.getByText("3/3")).toBeTruthy();
    fireEvent.keyDown(window, { key: "ArrowRight", shiftKey: true });
    expect(useLightboxStore.getState().index).toBe(2);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(useLightboxStore.getState().index).toBe(0);
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(useLightboxStore.getState().index).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: en("common.next") }));
    expect(screen.getByRole("dialog", { name: "Image 1" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: en("common.previous") }));
    expect(useLightboxStore.getState().index).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Image 2" }));
    expect(screen.getByText("2/3")).toBeTruthy();
  });

  it("Escape closes it; an index past the list renders nothing", () => {
    render(<Lightbox />, { wrapper: Wrapper });
    openAt(three, 1);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(useLightboxStore.getState()).toMatchObject({ open: false, index: 1 });
    openAt(three, 3);
    expect(useLightboxStore.getState().open).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
