// Checks a language's bundles against the key manifest and the English texts: the same keys,
// no empty or non-text leaves, the same placeholders per key and both plural forms.

export type FlatBundle = Record<string, string>;

const PLACEHOLDER = /\{\{\s*([^}\s]+)\s*\}\}/g;
const PLURAL_SUFFIXES = ["_one", "_other"] as const;

export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

// Flattens a bundle to key paths; anything but nested objects with text leaves is a problem.
export function flattenBundle(bundle: unknown, problems: string[] = [], prefix = ""): FlatBundle {
  const flat: FlatBundle = {};
  if (typeof bundle !== "object" || bundle === null || Array.isArray(bundle)) {
    problems.push(`${prefix || "bundle"}: not an object`);
    return flat;
  }
  for (const [name, value] of Object.entries(bundle)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") flat[key] = value;
    else if (typeof value === "object" && value !== null && !Array.isArray(value)) {
      Object.assign(flat, flattenBundle(value, problems, key));
    } else problems.push(`${key}: not a text`);
  }
  return flat;
}

function pluralBase(key: string): string | null {
  const suffix = PLURAL_SUFFIXES.find((s) => key.endsWith(s));
  return suffix ? key.slice(0, -suffix.length) : null;
}

// Problems of one namespace bundle of one language; an empty list means complete.
export function checkBundle(manifest: readonly string[], bundle: unknown, english: FlatBundle): string[] {
  if (bundle === undefined) return ["no bundle"];
  const problems: string[] = [];
  const flat = flattenBundle(bundle, problems);
  const expected = new Set(manifest);
  for (const key of manifest) if (!(key in flat)) problems.push(`${key}: missing`);
  for (const [key, text] of Object.entries(flat)) {
    if (!expected.has(key)) {
      problems.push(`${key}: not in the manifest`);
      continue;
    }
    if (text.trim() === "") problems.push(`${key}: empty text`);
    if (key in english) {
      const want = placeholdersOf(english[key]).join(", ");
      const have = placeholdersOf(text).join(", ");
      if (want !== have) problems.push(`${key}: placeholders {${have}}, English has {${want}}`);
    }
  }
  for (const key of Object.keys(english)) {
    const base = pluralBase(key);
    if (base === null) continue;
    for (const suffix of PLURAL_SUFFIXES) {
      if (!(base + suffix in flat)) problems.push(`${base}: plural form ${suffix} missing`);
    }
  }
  return [...new Set(problems)];
}
