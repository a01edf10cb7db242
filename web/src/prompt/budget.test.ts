import { describe, expect, it } from "vitest";
import {
  type PresetCosts,
  effective_prompt_budget,
  preset_prompt_cost,
  prompt_budget,
  prompt_bytes,
  prompt_over_model_limit,
  prompt_too_long,
  read_preset_costs,
  reference_limit_problems,
} from "./budget";

// A catalogue whose one 300-character preset is its header (10), its base (255), one line (15)
// and the join (20).
const costs300: PresetCosts = { header: 10, lineOverhead: 15, promptJoin: 20, presets: { p: { base: 255, options: {} } } };
const season = { presetId: "p", axes: {} };

describe("prompt_budget", () => {
  it.each([
    ["4,000 ASCII, no model budget", "a".repeat(4000), undefined, {}, { used: 4000, limit: 7680, unit: "bytes", over: false, visible: true }],
    ["7,681 bytes", "a".repeat(7681), undefined, {}, { used: 7681, limit: 7680, unit: "bytes", over: true, visible: true }],
    ["just under half", "a".repeat(3839), undefined, {}, { used: 3839, limit: 7680, unit: "bytes", over: false, visible: false }],
    ["exactly half", "a".repeat(3840), undefined, {}, { used: 3840, limit: 7680, unit: "bytes", over: false, visible: true }],
    ["a budget that is not positive", "a".repeat(10), 0, {}, { used: 10, limit: 7680, unit: "bytes", over: false, visible: false }],
    [
      "budget 2,500 with 300 hidden",
      "a".repeat(1000),
      2500,
      { presetCosts: costs300, selections: [season] },
      { used: 1000, limit: 1800, unit: "characters", over: false, visible: true },
    ],
    [
      "over the characters left",
      "a".repeat(1801),
      2500,
      { presetCosts: costs300, selections: [season] },
      { used: 1801, limit: 1800, unit: "characters", over: true, visible: true },
    ],
    ["characters under half", "a".repeat(899), 2500, { presetCosts: costs300, selections: [season] }, { used: 899, limit: 1800, unit: "characters", over: false, visible: false }],
    // 4,000 Persian letters are 8,000 bytes: the byte share is larger, so bytes are shown.
    ["Persian text", "س".repeat(4000), 100_000, {}, { used: 8000, limit: 7680, unit: "bytes", over: true, visible: true }],
  ] as const)("%s", (_name, prompt, budget, context, want) => {
    expect(prompt_budget(prompt, budget, "image", context)).toEqual(want);
  });

  it("counts code points, not UTF-16 units, against a character budget", () => {
    // Each emoji is two UTF-16 units and four bytes; 100 of them are 100 characters.
    const result = prompt_budget("😀".repeat(100), 1000, "image");
    expect(result).toMatchObject({ used: 100, limit: 600, unit: "characters" });
  });

  it("reserves 900 characters for the camera on an image job only", () => {
    expect(prompt_budget("a", 3000, "image", { cameraInForce: true }).limit).toBe(3000 - 900 - 400);
    expect(prompt_budget("a", 3000, "video", { cameraInForce: true }).limit).toBe(3000 - 400);
    expect(prompt_budget("a", 3000, "image", { cameraInForce: false }).limit).toBe(3000 - 400);
  });

  it("counts the active personal texts joined by two line breaks", () => {
    const personalPresets = [
      { baseInstruction: "a".repeat(100), modifierInstructions: ["b".repeat(50)] },
      { baseInstruction: "ن".repeat(30), modifierInstructions: [] },
    ];
    // 100 + 2 + 50 + 2 + 30 characters.
    expect(prompt_budget("x", 2000, "video", { personalPresets }).limit).toBe(2000 - 184 - 400);
  });

  it("keeps at least one character", () => {
    expect(effective_prompt_budget(500, 300)).toBe(1);
    expect(effective_prompt_budget(undefined, 300)).toBeUndefined();
    expect(effective_prompt_budget(-5, 300)).toBe(-5);
  });

  it("calls only a character overrun over the model's limit", () => {
    expect(prompt_over_model_limit(prompt_budget("a".repeat(1801), 2500, "image", { presetCosts: costs300, selections: [season] }))).toBe(true);
    expect(prompt_over_model_limit(prompt_budget("a".repeat(7681), undefined, "image"))).toBe(false);
    expect(prompt_over_model_limit(prompt_budget("a".repeat(100), 2500, "image"))).toBe(false);
  });

  it("measures in UTF-8 bytes against 7,680", () => {
    expect(prompt_bytes("سلام")).toBe(8);
    expect(prompt_too_long("a".repeat(7680))).toBe(false);
    expect(prompt_too_long("a".repeat(7681))).toBe(true);
  });
});

describe("preset_prompt_cost", () => {
  const costs: PresetCosts = {
    header: 40,
    lineOverhead: 3,
    promptJoin: 2,
    presets: {
      seasonal_change: { base: 100, options: { "season:winter": 30, "season:autumn": 25 } },
      foliage: { base: 0, options: { "intensity:moderate": 12, "modifiers:add_flowers": 8, "modifiers:ground_cover": 9 } },
      broken: { base: -5, options: {} },
    },
  };
  const definitions = [
    { id: "seasonal_change", axes: [{ id: "season", defaults: ["autumn"] }] },
    { id: "foliage", axes: [{ id: "intensity", defaults: ["moderate"] }, { id: "modifiers", defaults: [] }] },
  ];

  it.each([
    ["no costs", null, [{ presetId: "seasonal_change", axes: {} }], 0],
    ["no selections", costs, [], 0],
    ["a preset without a cost entry", costs, [{ presetId: "unknown", axes: { a: ["b"] } }], 0],
    // Base 100 and the axis default autumn (25): two lines.
    ["the axis defaults", costs, [{ presetId: "seasonal_change", axes: {} }], 40 + 125 + 2 * 3 + 2],
    ["the selection's option", costs, [{ presetId: "seasonal_change", axes: { season: ["winter"] } }], 40 + 130 + 2 * 3 + 2],
    // A base of 0 is no line; the default intensity and two chosen modifiers are three.
    ["base 0 with options", costs, [{ presetId: "foliage", axes: { modifiers: ["add_flowers", "ground_cover"] } }], 40 + 29 + 3 * 3 + 2],
    ["a negative base and nothing else (n = 0)", costs, [{ presetId: "broken", axes: {} }], 0],
    ["an option without a cost", costs, [{ presetId: "foliage", axes: { intensity: ["lush"] } }], 0],
    [
      "two presets share one header and join",
      costs,
      [
        { presetId: "seasonal_change", axes: {} },
        { presetId: "foliage", axes: {} },
      ],
      40 + 125 + 12 + 3 * 3 + 2,
    ],
  ] as const)("%s", (_name, given, selections, want) => {
    expect(preset_prompt_cost(given, definitions, selections)).toBe(want);
  });

  it("counts a selection's axis that its definition lacks", () => {
    expect(preset_prompt_cost(costs, [], [{ presetId: "foliage", axes: { modifiers: ["add_flowers"] } }])).toBe(40 + 8 + 3 + 2);
  });

  it("reads the catalogue's snake_case costs and drops what is not a number", () => {
    expect(
      read_preset_costs({
        header: 40,
        line_overhead: 3,
        prompt_join: 2,
        presets: { a: { base: 10, options: { "x:y": 4, "x:z": "7" } }, b: "bad" },
      }),
    ).toEqual({ header: 40, lineOverhead: 3, promptJoin: 2, presets: { a: { base: 10, options: { "x:y": 4, "x:z": 0 } } } });
    expect(read_preset_costs(null)).toBeNull();
    expect(read_preset_costs([1])).toBeNull();
  });
});

describe("reference_limit_problems", () => {
  const limits = { maxObjectReferences: 2, maxCharacterReferences: 0, maxStyleReferences: 1, maxTotalReferences: 3 };
  it.each([
    [{ object: 2, character: 0, style: 1 }, []],
    [
      { object: 2, character: 1, style: 1 },
      [
        { apiType: "character", count: 1, max: 0 },
        { apiType: "total", count: 4, max: 3 },
      ],
    ],
    [{ object: 3, character: 0, style: 0 }, [{ apiType: "object", count: 3, max: 2 }]],
    [{ object: 0, character: 0, style: 2 }, [{ apiType: "style", count: 2, max: 1 }]],
  ] as const)("%j", (counts, want) => {
    expect(reference_limit_problems(counts, limits)).toEqual(want);
  });
});
