// Light and dark appearance. The tokens switch in the stylesheet under the class "dark" on
// the html element; this module decides when that class is there.

import { useLayoutEffect, useSyncExternalStore } from "react";
import { type ThemeSetting, useSettingsStore } from "@/state/settings-store";

export type ResolvedTheme = "light" | "dark";

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

export function resolveTheme(setting: ThemeSetting, systemPrefersDark: boolean): ResolvedTheme {
  if (setting === "light" || setting === "dark") return setting;
  return systemPrefersDark ? "dark" : "light";
}

function darkSchemeQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_SCHEME_QUERY) : null;
}

function subscribeToScheme(onChange: () => void): () => void {
  const query = darkSchemeQuery();
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
}

function systemPrefersDark(): boolean {
  return darkSchemeQuery()?.matches ?? false;
}

// Redraws its component when the theme setting or the system's colour scheme changes.
export function useResolvedTheme(): ResolvedTheme {
  const setting = useSettingsStore((s) => s.theme);
  const prefersDark = useSyncExternalStore(subscribeToScheme, systemPrefersDark, () => false);
  return resolveTheme(setting, prefersDark);
}

// Applied before the browser paints, so a dark start never flashes light.
export function useThemeClass(): void {
  const theme = useResolvedTheme();
  useLayoutEffect(() => {
    document.documentElement.classList.toggle("dark", theme === "dark");
  }, [theme]);
}
