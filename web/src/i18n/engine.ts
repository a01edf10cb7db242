// The page's translation engine. Importing this module sets it up and starts loading Persian,
// the default language, before the first render.

import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { type Bundle, type BundleImports, createLanguageLoader } from "./loader";
import { isolate } from "./isolation";
import { installTwoFormPlurals } from "./plural";

export const DEFAULT_LANGUAGE = "fa";
export const FALLBACK_LANGUAGE = "en";
export const NAMESPACES = ["common", "video"] as const;

// Each bundle is its own module of the built interface, fetched on first use only.
function bundleImports(modules: Record<string, () => Promise<Bundle>>): BundleImports {
  const byCode: Record<string, () => Promise<Bundle>> = {};
  for (const [path, load] of Object.entries(modules)) {
    const code = /\/locales\/([^/]+)\/[^/]+\.json$/.exec(path)?.[1];
    if (code) byCode[code] = load;
  }
  return byCode;
}

export const bundles = {
  common: bundleImports(import.meta.glob<Bundle>("../../../locales/*/common.json", { import: "default" })),
  video: bundleImports(import.meta.glob<Bundle>("../../../locales/*/video.json", { import: "default" })),
  // English and Persian only; the other languages show the English texts.
  audio: bundleImports(import.meta.glob<Bundle>("../../../locales/*/audio.json", { import: "default" })),
};

// Same options for the page's engine and for tests that build their own.
export function initTranslationEngine(engine = i18next.createInstance()) {
  void engine.use(initReactI18next).init({
    resources: {},
    lng: DEFAULT_LANGUAGE,
    fallbackLng: FALLBACK_LANGUAGE,
    ns: [...NAMESPACES],
    defaultNS: "common",
    fallbackNS: "common",
    // The escape hook is where every filled-in value passes: it isolates the value. Markup
    // needs no escaping, the rendering escapes text itself.
    interpolation: { escapeValue: true, escape: isolate },
    initAsync: false,
  });
  installTwoFormPlurals(engine);
  return engine;
}

export const i18n = initTranslationEngine();
export const { applyLanguage, loadVideoStrings, loadAudioStrings } = createLanguageLoader(i18n, bundles);

void applyLanguage(DEFAULT_LANGUAGE);
