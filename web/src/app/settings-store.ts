// The user's preferences that the shell reads. Each setter replaces its field and nothing else.

import { create } from "zustand";

export type ThemeSetting = "system" | "light" | "dark";
export type TextDirection = "ltr" | "rtl";

export interface SettingsState {
  theme: ThemeSetting;
  promptDirection: TextDirection;
  language: string;
  setTheme: (theme: ThemeSetting) => void;
  setPromptDirection: (direction: TextDirection) => void;
  setLanguage: (language: string) => void;
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  theme: "system",
  promptDirection: "rtl",
  language: "fa",
  setTheme: (theme) => set({ theme }),
  setPromptDirection: (promptDirection) => set({ promptDirection }),
  setLanguage: (language) => set({ language }),
}));
