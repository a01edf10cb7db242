// A server-given text in the interface language: the full language code, then its base
// language, then English, then any non-empty text of the map, then the caller's fallback.
export function localized_label(
  labels: Readonly<Record<string, string>> | null | undefined,
  language: string,
  fallback: string,
): string {
  if (!labels) return fallback;
  const base = language.split("-")[0];
  for (const code of [language, base, "en"]) {
    const text = labels[code];
    if (typeof text === "string") return text;
  }
  return Object.values(labels).find((text) => text !== "") ?? fallback;
}
