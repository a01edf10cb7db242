// Every bundle carries exactly two plural forms, "_one" and "_other", in every language. The
// engine's stock resolver asks the platform's plural rules, which want "_few" and "_many" for
// Russian or "_two" for Arabic; those keys do not exist, so the engine is given this rule instead.

import type { i18n as I18n } from "i18next";

export type TwoForm = "one" | "other";

export function twoFormCategory(count: number): TwoForm {
  return count === 1 ? "one" : "other";
}

const TWO_FORM_RULE = {
  select: (count: number) => twoFormCategory(count),
  resolvedOptions: () => ({ pluralCategories: ["one", "other"] }),
};

// Must run after init, which creates the resolver the translator shares.
export function installTwoFormPlurals(engine: I18n): void {
  const resolver = engine.services.pluralResolver as { getRule: (code: string) => unknown };
  resolver.getRule = () => TWO_FORM_RULE;
}
