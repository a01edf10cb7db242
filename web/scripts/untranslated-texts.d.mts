export const SHOWN_PROPS: ReadonlySet<string>;
export const ALLOWED_NAMES: readonly string[];
export const FIXED_ENGLISH: ReadonlyMap<string, string>;
export function holdsLatinWords(text: string): boolean;
export function findInSources(sources: Record<string, string>): string[];
export function findUntranslatedTexts(): string[];
