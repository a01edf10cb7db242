// A translation engine with the few English texts the shell's tests look at.

import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";

const en = {
  promptDirection: { toggle: "Switch prompt direction" },
  common: { cancel: "Cancel" },
  appSidebar: {
    account: "Account",
    image: "Image",
    imageGenerating: "Image (generating…)",
    video: "Video",
    videoReady: "A video is ready",
    audio: "Audio",
    gallery: "Gallery",
    settings: "Settings",
    presets: "Presets",
    links: { groupLabel: "Links", tutorials: "Tutorials", promptBank: "Prompt bank", instagram: "Instagram" },
  },
  threeD: { title: "3D" },
  tools: { compare: { label: "Compare" } },
  resetSession: {
    button: "Reset workspace",
    confirmTitle: "Reset the workspace?",
    confirmDescription: "Clears the current work; settings stay.",
    confirmAction: "Reset",
  },
  webviewTooOld: {
    title: "Your webview is too old",
    body: "The installed webview cannot run the app.",
    installedLabel: "Installed:",
    requiredLabel: "Required:",
    howToFix: "How to fix it",
    howToFixBody: "Update it, then open the app again.",
    download: "Get a newer webview",
  },
};

export const testI18n = i18next.createInstance();
void testI18n.use(initReactI18next).init({
  lng: "en",
  resources: { en: { translation: en } },
  initAsync: false,
  interpolation: { escapeValue: false },
});

export function WithTranslations({ children }: { children: ReactNode }) {
  return <I18nextProvider i18n={testI18n}>{children}</I18nextProvider>;
}
