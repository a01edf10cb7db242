// Loads translation bundles one language and one namespace at a time, and switches the
// engine's language. Bundles, once added, stay for the life of the page.

import type { i18n as I18n } from "i18next";
import { with_isolated_value_runs } from "./isolation";

export type Bundle = Record<string, unknown>;
export type BundleImport = () => Promise<Bundle>;
export type BundleImports = Readonly<Record<string, BundleImport>>;

export interface LanguageLoader {
  // Makes the code the interface language, fetching its common bundle first if needed. Of
  // overlapping calls only the latest changes the language: an earlier one whose fetch ends
  // later keeps its bundle but must not put its texts under the later choice's direction.
  applyLanguage(code: string): Promise<void>;
  // Makes sure a video bundle is there for the code, or English if the code's own cannot be had.
  // Never fails.
  loadVideoStrings(code: string): Promise<void>;
  // The same for the audio bundle.
  loadAudioStrings(code: string): Promise<void>;
}

export function createLanguageLoader(
  engine: I18n,
  bundles: { common: BundleImports; video: BundleImports; audio?: BundleImports },
): LanguageLoader {
  const commonLoaded = new Set<string>();
  let latestRequest = 0;

  async function applyLanguage(code: string): Promise<void> {
    const request = ++latestRequest;
    if (!commonLoaded.has(code)) {
      const load = Object.hasOwn(bundles.common, code) ? bundles.common[code] : undefined;
      if (!load) {
        console.error(`i18n: no bundle for language "${code}"`);
        return;
      }
      try {
        engine.addResourceBundle(code, "common", with_isolated_value_runs(await load()), true, true);
      } catch (error) {
        console.error(`i18n: failed to load language "${code}"`, error);
        return;
      }
      commonLoaded.add(code);
    }
    if (request !== latestRequest) return;
    await engine.changeLanguage(code);
  }

  // A namespace's bundle for the code, or English in its place. Never fails.
  function namespaceLoader(namespace: string, imports: BundleImports) {
    const loaded = new Set<string>();
    return async (code: string): Promise<void> => {
      for (const candidate of [code, "en"]) {
        if (loaded.has(candidate)) return;
        const load = Object.hasOwn(imports, candidate) ? imports[candidate] : undefined;
        if (!load) continue;
        try {
          engine.addResourceBundle(candidate, namespace, with_isolated_value_runs(await load()), true, true);
          loaded.add(candidate);
          return;
        } catch (error) {
          console.error(`i18n: failed to load ${namespace} strings for "${candidate}"`, error);
        }
      }
    };
  }

  const loadVideoStrings = namespaceLoader("video", bundles.video);
  const loadAudioStrings = namespaceLoader("audio", bundles.audio ?? {});

  return { applyLanguage, loadVideoStrings, loadAudioStrings };
}
