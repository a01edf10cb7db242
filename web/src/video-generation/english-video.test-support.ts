// The committed English texts of the video namespace, for tests of functions that take the
// catalogue's lookup.

import i18next from "i18next";
import { readBundle } from "@/i18n/test-bundles";

const english = i18next.createInstance();
void english.init({
  lng: "en",
  ns: ["video"],
  defaultNS: "video",
  resources: { en: { video: readBundle("en", "video") ?? {} } },
  initAsync: false,
  interpolation: { escapeValue: false },
});

export const englishVideo = (key: string): string => english.t(key);
