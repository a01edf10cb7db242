import { describe, expect, it } from "vitest";
import {
  EMPTY_PRESET_SELECTIONS,
  type PresetSelections,
  active_preset_selections,
  set_preset_axis_option,
  toggle_preset,
  toggle_preset_modifier,
} from "./selection";

type Step =
  | ["toggle", string, boolean?]
  | ["single", string, string, string]
  | ["multi", string, string, string, boolean];

function run(steps: Step[], catalog: unknown = null): PresetSelections {
  return steps.reduce<PresetSelections>((state, step) => {
    switch (step[0]) {
      case "toggle":
        return toggle_preset(state, step[1], step[2], catalog);
      case "single":
        return set_preset_axis_option(state, step[1], step[2], step[3]);
      case "multi":
        return toggle_preset_modifier(state, step[1], step[2], step[3], step[4]);
    }
  }, EMPTY_PRESET_SELECTIONS);
}

describe("preset selections", () => {
  it.each<[string, Step[], ReturnType<typeof active_preset_selections>]>([
    ["defaults fill a preset switched on", [["toggle", "scale_figures", true]], [{ presetId: "scale_figures", axes: { density: ["moderate"], style: ["casual"] } }]],
    ["an unknown preset goes without axes", [["toggle", "mystery"]], [{ presetId: "mystery", axes: {} }]],
    [
      "order is the order of first switching on",
      [["toggle", "weather"], ["toggle", "seasonal_change"], ["toggle", "weather"], ["toggle", "weather"]],
      [{ presetId: "weather", axes: { condition: ["clear"] } }, { presetId: "seasonal_change", axes: { season: ["autumn"] } }],
    ],
    [
      "switching off what was never on leaves no mark",
      [["toggle", "weather", false], ["toggle", "seasonal_change", true], ["toggle", "weather", true]],
      [{ presetId: "seasonal_change", axes: { season: ["autumn"] } }, { presetId: "weather", axes: { condition: ["clear"] } }],
    ],
    [
      "chosen options survive switching off and on",
      [["toggle", "seasonal_change"], ["single", "seasonal_change", "season", "winter"], ["toggle", "seasonal_change"], ["toggle", "seasonal_change"]],
      [{ presetId: "seasonal_change", axes: { season: ["winter"] } }],
    ],
    [
      "a single axis holds one option, a multi axis several",
      [
        ["toggle", "foliage_enhancement"],
        ["single", "foliage_enhancement", "intensity", "lush"],
        ["single", "foliage_enhancement", "intensity", "subtle"],
        ["multi", "foliage_enhancement", "modifiers", "add_flowers", true],
        ["multi", "foliage_enhancement", "modifiers", "ground_cover", true],
        ["multi", "foliage_enhancement", "modifiers", "ground_cover", true],
        ["multi", "foliage_enhancement", "modifiers", "add_flowers", false],
      ],
      [{ presetId: "foliage_enhancement", axes: { intensity: ["subtle"], modifiers: ["ground_cover"] } }],
    ],
  ])("%s", (_, steps, expected) => {
    expect(active_preset_selections(run(steps))).toEqual(expected);
  });

  it("takes the defaults from the server's catalogue when it has the preset", () => {
    const catalog = { presets: [{ id: "scale_figures", modality: "image", axes: [{ id: "density", default: ["busy"] }] }] };
    expect(active_preset_selections(run([["toggle", "scale_figures"]], catalog))).toEqual([
      { presetId: "scale_figures", axes: { density: ["busy"] } },
    ]);
  });
});
