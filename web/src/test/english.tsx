// A translation engine with the committed English texts of the common namespace, for tests
// that look at real labels.

import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { readBundle } from "@/i18n/test-bundles";

export const englishI18n = i18next.createInstance();
void englishI18n.use(initReactI18next).init({
  lng: "en",
  resources: { en: { translation: readBundle("en", "common") ?? {} } },
  initAsync: false,
  interpolation: { escapeValue: false },
});

export function WithEnglish({ children }: { children: ReactNode }) {
  return <I18nextProvider i18n={englishI18n}>{children}</I18nextProvider>;
}
