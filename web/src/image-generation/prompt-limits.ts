// The prompt's hard size limit and the model's reference limits, as the generate button reads
// them.

import type { ReferenceApiType } from "./reference-categories";

export const PROMPT_BYTE_LIMIT = 7_680;

const encoder = new TextEncoder();

export function prompt_bytes(text: string): number {
  return encoder.encode(text).length;
}

export function prompt_too_long(text: string): boolean {
  return prompt_bytes(text) > PROMPT_BYTE_LIMIT;
}

export interface ReferenceLimits {
  maxObjectReferences: number;
  maxCharacterReferences: number;
  maxStyleReferences: number;
  maxTotalReferences: number;
}

export interface ReferenceLimitProblem {
  apiType: ReferenceApiType | "total";
  count: number;
  max: number;
}

export function reference_limit_problems(counts: Record<ReferenceApiType, number>, limits: ReferenceLimits): ReferenceLimitProblem[] {
  const problems: ReferenceLimitProblem[] = [];
  const check = (apiType: ReferenceLimitProblem["apiType"], count: number, max: number) => {
    if (count > max) problems.push({ apiType, count, max });
  };
  check("object", counts.object, limits.maxObjectReferences);
  check("character", counts.character, limits.maxCharacterReferences);
  check("style", counts.style, limits.maxStyleReferences);
  check("total", counts.object + counts.character + counts.style, limits.maxTotalReferences);
  return problems;
}

const RESERVED_CHARACTERS = 400;

// The characters the user's prompt may use once hidden text is counted; the budget itself
// when the model sets none.
export function effective_prompt_budget(budget: number | undefined, hidden: number): number | undefined {
  if (budget === undefined || !(budget > 0)) return budget;
  return Math.max(1, budget - hidden - RESERVED_CHARACTERS);
}

// Whether the prompt goes over the model's character budget: only when its share of that
// budget is at least its share of the byte limit, as the prompt meter shows it.
export function prompt_over_model_limit(prompt: string, budget: number | undefined, hidden = 0): boolean {
  const effective = effective_prompt_budget(budget, hidden);
  if (effective === undefined || !(effective > 0)) return false;
  const characters = [...prompt].length;
  if (characters / effective < prompt_bytes(prompt) / PROMPT_BYTE_LIMIT) return false;
  return characters > effective;
}
