// The interface languages. Each language folder under locales/ holds a meta.json with its code,
// its name in its own script and its reading direction, beside its translation bundles.

export type TextDirection = "ltr" | "rtl";

export interface LanguageMeta {
  code: string;
  nativeName: string;
  dir: TextDirection;
}

const metaModules = import.meta.glob<LanguageMeta>("../../../locales/*/meta.json", {
  eager: true,
  import: "default",
});

// Sorted by code; the language picker lists them in this order.
export const supportedLanguages: readonly LanguageMeta[] = Object.values(metaModules)
  .map(({ code, nativeName, dir }) => ({ code, nativeName, dir }))
  .sort((a, b) => a.code.localeCompare(b.code));

const directionByCode = new Map(supportedLanguages.map((meta) => [meta.code, meta.dir]));

// A code that is not one of ours (say, a hand-edited settings file) reads left to right.
export function languageDirection(code: string): TextDirection {
  return directionByCode.get(code) ?? "ltr";
}
