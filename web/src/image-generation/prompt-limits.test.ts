import { expect, it } from "vitest";
import { prompt_bytes, prompt_over_model_limit, prompt_too_long, reference_limit_problems } from "./prompt-limits";

it("measures the prompt in UTF-8 bytes against 7,680", () => {
  expect(prompt_bytes("سلام")).toBe(8);
  expect(prompt_too_long("a".repeat(7680))).toBe(false);
  expect(prompt_too_long("a".repeat(7681))).toBe(true);
});

it.each([
  ["no model budget", "a".repeat(5000), undefined, false],
  ["within budget less the reserve", "a".repeat(600), 1000, false],
  ["over budget less the reserve", "a".repeat(601), 1000, true],
  // 4,000 Persian letters are 8,000 bytes: the byte share is the larger, so the byte rule decides.
  ["bytes the larger share", "س".repeat(4000), 100_000, false],
])("model budget: %s", (_name, prompt, budget, over) => {
  expect(prompt_over_model_limit(prompt, budget)).toBe(over);
});

it("names each type over its maximum, and the total", () => {
  const limits = { maxObjectReferences: 2, maxCharacterReferences: 0, maxStyleReferences: 1, maxTotalReferences: 3 };
  expect(reference_limit_problems({ object: 2, character: 1, style: 1 }, limits)).toEqual([
    { apiType: "character", count: 1, max: 0 },
    { apiType: "total", count: 4, max: 3 },
  ]);
  expect(reference_limit_problems({ object: 2, character: 0, style: 1 }, limits)).toEqual([]);
});
