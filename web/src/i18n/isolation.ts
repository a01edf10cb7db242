// Values inside sentences of either direction. Every value a text is filled with is isolated
// (first strong isolate … pop directional isolate), so that a size, a path or a Latin name reads
// as itself: without it "109 MB" shows as "MB 109" in a Persian sentence, and a path's leading
// "/" lands at its end.

export const FSI = "\u2068";
export const PDI = "\u2069";

export const isolate = (value: string): string => (value === "" ? "" : FSI + value + PDI);

// Lookup options for a text that is data rather than something shown (a token written into a
// prompt): its values go in as they are.
export const UNISOLATED = { interpolation: { escapeValue: false } } as const;

// Placeholders joined only by symbols ("{{width}}×{{height}}", "{{current}}/{{total}}",
// "{{start}}–{{end}}"), with a unit written after them ("{{size}} MB"), are one value: isolated
// one by one, the parts of a pair would still be laid out right to left ("3072×4096").
const PLACEHOLDER = String.raw`\{\{[^}]+\}\}`;
const VALUE_RUN = new RegExp(String.raw`${PLACEHOLDER}(?:[^\p{L}\p{N}\s{}]+${PLACEHOLDER})*(?: (?:MB|KB|GB|px))?`, "gu");

// A lone placeholder needs nothing here: its value is isolated when it is filled in.
export function isolate_value_runs(text: string): string {
  return text.replace(VALUE_RUN, (run) => (run.split("{{").length > 2 || !run.endsWith("}}") ? isolate(run) : run));
}

// A bundle as the engine is given it: every text's value runs isolated as a whole.
export function with_isolated_value_runs<B extends Record<string, unknown>>(bundle: B): B {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(bundle)) {
    if (typeof value === "string") out[key] = isolate_value_runs(value);
    else if (typeof value === "object" && value !== null) out[key] = with_isolated_value_runs(value as Record<string, unknown>);
    else out[key] = value;
  }
  return out as B;
}
