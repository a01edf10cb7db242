// Texts the server sends as locale maps ({"en": "…", "de": "…"}), shown in the interface's
// language when the map has it.

import { type TextDirection, languageDirection } from "@/i18n";

export interface LocaleText {
  text: string;
  // The key the text came from; empty when there is no text.
  locale: string;
}

const NONE: LocaleText = { text: "", locale: "" };

// The language, then its part before "-", then "en"; else the first entry with text.
export function pick_locale_text(map: Record<string, string> | null | undefined, language: string): LocaleText {
  if (!map || typeof map !== "object") return NONE;
  const has = (key: string) => typeof map[key] === "string" && map[key] !== "";
  for (const key of [language, language.split("-")[0] ?? "", "en"]) {
    if (key !== "" && Object.hasOwn(map, key) && has(key)) return { text: map[key]!, locale: key };
  }
  for (const [key, text] of Object.entries(map)) {
    if (typeof text === "string" && text !== "") return { text, locale: key };
  }
  return NONE;
}

// The writing direction of a picked text, or undefined for a text without a locale (it
// follows the page's).
export function locale_text_direction(picked: LocaleText): TextDirection | undefined {
  return picked.locale === "" ? undefined : languageDirection(picked.locale);
}
