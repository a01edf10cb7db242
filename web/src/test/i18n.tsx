// A translation engine with the committed English texts of the common namespace, for the
// shell's tests.

import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { readBundle } from "@/i18n/test-bundles";

const en = readBundle("en", "common") ?? {};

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
