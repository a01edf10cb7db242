import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { ShortcutEditor, ShortcutsDialog } from "./shortcut-editor";
import { DEFAULT_SHORTCUTS } from "./shortcuts";

const bindingButton = (action: string) =>
  document.querySelector(`[data-action="${action}"] button`) as HTMLButtonElement;

const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });

describe("ShortcutEditor", () => {
  beforeEach(() => {
    act(() => {
      useSettingsStore.setState({ shortcuts: { ...DEFAULT_SHORTCUTS } });
    });
  });

  it("lists the actions under their groups with the current bindings", () => {
    render(<ShortcutEditor />, { wrapper: WithEnglish });
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["Viewer", "Video"]);
    expect(bindingButton("panLeft").textContent).toBe("Shift + ←");
    expect(bindingButton("playPause").textContent).toBe("Space");
    expect(screen.getByText("Previous frame")).toBeTruthy();
  });

  it("records the next key press, waiting through modifiers, and keeps the press from the page", () => {
    render(<ShortcutEditor />, { wrapper: WithEnglish });
    let reachedPage = 0;
    const count = () => reachedPage++;
    window.addEventListener("keydown", count);

    fireEvent.click(bindingButton("zoomOut"));
    expect(bindingButton("zoomOut").textContent).toBe("Press a key…");
    key("Shift", { shiftKey: true });
    expect(bindingButton("zoomOut").textContent).toBe("Press a key…");
    key("P", { shiftKey: true });
    expect(useSettingsStore.getState().shortcuts.zoomOut).toBe("Shift+P");
    expect(bindingButton("zoomOut").textContent).toBe("Shift + P");

    fireEvent.click(bindingButton("fitToWindow"));
    const space = new KeyboardEvent("keydown", { key: " ", cancelable: true, bubbles: true });
    act(() => void window.dispatchEvent(space));
    expect(space.defaultPrevented).toBe(true);
    expect(useSettingsStore.getState().shortcuts.fitToWindow).toBe(" ");
    expect(reachedPage).toBe(0);

    // Not recording any more: presses reach the page again.
    key("x");
    expect(reachedPage).toBe(1);
    window.removeEventListener("keydown", count);
  });

  it("Escape or a second click stops recording and keeps the binding", () => {
    render(<ShortcutEditor />, { wrapper: WithEnglish });
    fireEvent.click(bindingButton("markIn"));
    key("Escape");
    expect(bindingButton("markIn").textContent).toBe("[");
    fireEvent.click(bindingButton("markIn"));
    fireEvent.click(bindingButton("markIn"));
    key("q");
    expect(useSettingsStore.getState().shortcuts.markIn).toBe("[");
  });

  it("stores a binding in use, names the other actions, and forgets the line on a clean recording", () => {
    render(<ShortcutEditor />, { wrapper: WithEnglish });
    fireEvent.click(bindingButton("zoomIn"));
    key(",");
    expect(useSettingsStore.getState().shortcuts.zoomIn).toBe(",");
    expect(screen.getByRole("alert").textContent).toBe("Also used by: Previous frame. The one listed first wins.");

    fireEvent.click(bindingButton("zoomOut"));
    key("-");
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Reset to defaults" }));
    expect(useSettingsStore.getState().shortcuts).toEqual(DEFAULT_SHORTCUTS);
  });

  it("the dialog shows the title and the editor", () => {
    render(<ShortcutsDialog open onOpenChange={() => undefined} />, { wrapper: WithEnglish });
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeTruthy();
    expect(document.querySelector("[data-slot='shortcut-editor']")).toBeTruthy();
  });
});
