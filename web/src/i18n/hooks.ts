// The hooks that tie the engine and the document to the `language` setting.

import { useEffect, useLayoutEffect, useState } from "react";
import { useSettingsStore } from "@/state/settings-store";
import { applyLanguage, bundles, loadAudioStrings, loadVideoStrings } from "./engine";
import { type TextDirection, languageDirection } from "./languages";

// The one source of the interface's reading direction.
export function useDirection(): TextDirection {
  return languageDirection(useSettingsStore((s) => s.language));
}

// The attributes change before the next paint; the texts follow once the bundle is in.
export function useDocumentLanguage(): void {
  const language = useSettingsStore((s) => s.language);
  const direction = useDirection();
  useLayoutEffect(() => {
    void applyLanguage(language);
    document.documentElement.setAttribute("lang", language);
    document.documentElement.setAttribute("dir", direction);
  }, [language, direction]);
}

function useNamespaceStrings(load: (code: string) => Promise<void>, enabled: boolean): boolean {
  const language = useSettingsStore((s) => s.language);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    setReady(false);
    void load(language).then(() => {
      if (current) setReady(true);
    });
    return () => {
      current = false;
    };
  }, [language, enabled, load]);
  return enabled && ready;
}

// True once the video namespace of the current language (or English in its place) is there.
export function useVideoStrings(enabled = true): boolean {
  return useNamespaceStrings(loadVideoStrings, enabled);
}

// True once the audio namespace of the current language (or English in its place) is there.
export function useAudioStrings(enabled = true): boolean {
  return useNamespaceStrings(loadAudioStrings, enabled);
}

export interface TextBlockAttributes {
  lang?: string;
  dir?: TextDirection;
}

// The audio texts exist in English and Persian only; in the other languages the views show
// their English. Such a view marks its block (`block`) as English, so that its sentences read
// left to right with their full stops at their ends inside a right-to-left page, and gives a
// piece of the interface's own language inside it `page`.
export function useAudioTextBlock(): { block: TextBlockAttributes; page: TextBlockAttributes } {
  const language = useSettingsStore((s) => s.language);
  const direction = useDirection();
  if (Object.hasOwn(bundles.audio, language)) return { block: {}, page: {} };
  return { block: { lang: "en", dir: "ltr" }, page: { lang: language, dir: direction } };
}
