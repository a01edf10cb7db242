import { act, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "@/state/settings-store";
import { resolveTheme, useResolvedTheme, useThemeClass } from "./theme";

// A stand-in for the webview's colour-scheme query that the test can flip.
function fakeColorScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = ((q: string) => {
    expect(q).toBe("(prefers-color-scheme: dark)");
    return query;
  }) as unknown as typeof window.matchMedia;
  return {
    listeners,
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((l) => l()));
    },
  };
}

function ThemeClass() {
  useThemeClass();
  return null;
}

const isDark = () => document.documentElement.classList.contains("dark");

describe("theme", () => {
  beforeEach(() => useSettingsStore.setState({ theme: "system" }));
  afterEach(() => document.documentElement.classList.remove("dark"));

  it.each([
    ["light", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("resolves %s with a dark system %s to %s", (setting, dark, expected) => {
    expect(resolveTheme(setting, dark)).toBe(expected);
  });

  it("follows the system while the setting is system, live", () => {
    const scheme = fakeColorScheme(true);
    const { unmount } = render(<ThemeClass />);
    expect(isDark()).toBe(true);
    scheme.set(false);
    expect(isDark()).toBe(false);
    scheme.set(true);
    expect(isDark()).toBe(true);
    unmount();
    expect(scheme.listeners.size).toBe(0);
  });

  it("ignores the system under a fixed setting and keeps the class from dark to system", () => {
    const scheme = fakeColorScheme(true);
    act(() => {
      useSettingsStore.getState().setTheme("light");
    });
    render(<ThemeClass />);
    expect(isDark()).toBe(false);
    scheme.set(false);
    scheme.set(true);
    expect(isDark()).toBe(false);
    act(() => {
      useSettingsStore.getState().setTheme("dark");
    });
    expect(isDark()).toBe(true);
    act(() => {
      useSettingsStore.getState().setTheme("system");
    });
    expect(isDark()).toBe(true);
  });

  it("redraws users of useResolvedTheme on either change", () => {
    const scheme = fakeColorScheme(false);
    const { result } = renderHook(() => useResolvedTheme());
    expect(result.current).toBe("light");
    scheme.set(true);
    expect(result.current).toBe("dark");
    act(() => {
      useSettingsStore.getState().setTheme("light");
    });
    expect(result.current).toBe("light");
  });
});
