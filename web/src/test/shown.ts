// What a user reads of a text the page's engine filled in: the text without the marks that
// isolate its values (they have no width and no look of their own).
export const shown = (text: string | null | undefined): string => (text ?? "").replace(/[\u2066-\u2069]/g, "");

// For Testing Library's text queries: match a text as it reads.
export const asShown = { normalizer: (text: string) => shown(text).replace(/\s+/g, " ").trim() };
