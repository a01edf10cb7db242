import { describe, expect, it } from "vitest";
import { BUILT_IN_IMAGE_PRESETS, BUILT_IN_VERTICALS, type PresetDefinition, resolve_preset_catalog } from "./catalogue";
import { effective_vertical, library_categories, offered_verticals, presets_of_vertical } from "./library";
import { chip_text } from "./preset-labels";

const preset = (id: string, verticals: string[], category = "c"): PresetDefinition => ({
  id, category, mode: "generate", verticals, icon: "Sun", labelKey: "", fallbackLabel: id, axes: [],
});

describe("the vertical filter", () => {
  it.each<[string, PresetDefinition[], string[]]>([
    ["only general: no buttons", [preset("a", ["general"]), preset("b", ["general"])], []],
    ["one vertical besides general: no buttons", [preset("a", ["general"]), preset("b", ["architecture_interiors"])], []],
    [
      "two verticals, in the catalogue's order",
      [preset("a", ["product_ecommerce"]), preset("b", ["general", "architecture_interiors"])],
      ["architecture_interiors", "product_ecommerce"],
    ],
    ["a vertical the catalogue lacks comes last", [preset("a", ["space"]), preset("b", ["logos_graphics"])], ["logos_graphics", "space"]],
  ])("%s", (_, presets, expected) => {
    expect(offered_verticals(presets, BUILT_IN_VERTICALS).map((v) => v.id)).toEqual(expected);
  });

  it("shows a vertical's presets and the general ones, and drops a vertical no longer offered", () => {
    const presets = [preset("arch", ["architecture_interiors"]), preset("shop", ["product_ecommerce"]), preset("all", ["general"])];
    const offered = offered_verticals(presets, BUILT_IN_VERTICALS);
    expect(presets_of_vertical(presets, effective_vertical("product_ecommerce", offered)).map((p) => p.id)).toEqual(["shop", "all"]);
    expect(effective_vertical("marketing_social", offered)).toBeNull();
    expect(effective_vertical("product_ecommerce", offered_verticals(presets.slice(1), BUILT_IN_VERTICALS))).toBeNull();
    expect(presets_of_vertical(presets, null)).toHaveLength(3);
  });
});

describe("library_categories", () => {
  it("puts the built-in categories first in their order, then the others as met", () => {
    const presets = [preset("a", [], "custom_two"), preset("b", [], "materials_realism"), preset("c", [], "custom_one"), preset("d", [], "environment_atmosphere"), preset("e", [], "custom_two")];
    const categories = library_categories(presets, resolve_preset_catalog(null, "en").categories, "image");
    expect(categories.map((c) => [c.id, c.presets.map((p) => p.id), c.category?.fallbackLabel])).toEqual([
      ["environment_atmosphere", ["d"], "Environment & Atmosphere"],
      ["materials_realism", ["b"], "Materials & Realism"],
      ["custom_two", ["a", "e"], undefined],
      ["custom_one", ["c"], undefined],
    ]);
  });
});

describe("chip text", () => {
  const labels = { of: (item: { id: string; fallbackLabel: string }) => item.fallbackLabel || item.id };
  const figures = BUILT_IN_IMAGE_PRESETS.find((p) => p.id === "scale_figures");
  const foliage = BUILT_IN_IMAGE_PRESETS.find((p) => p.id === "foliage_enhancement");
  const blankOption: PresetDefinition = {
    ...preset("blank", []),
    fallbackLabel: "Blank",
    axes: [{ id: "x", labelKey: "", fallbackLabel: "", selection: "multi", defaults: [], options: [{ id: "sp", labelKey: "", fallbackLabel: " " }, { id: "ok", labelKey: "", fallbackLabel: "Fine" }] }],
  };
  it.each<[string, PresetDefinition | undefined, string, Record<string, string[]>, string]>([
    ["label and options", figures, "scale_figures", { density: ["few"], style: ["family"] }, "Human Figures: A few, Family"],
    ["several options of a multi axis", foliage, "foliage_enhancement", { intensity: ["lush"], modifiers: ["add_flowers", "ground_cover"] }, "Foliage Enhancement: Lush, Add flowers, Ground cover"],
    ["no options chosen", foliage, "foliage_enhancement", {}, "Foliage Enhancement"],
    ["unknown and blank options skipped", blankOption, "blank", { x: ["sp", "gone", "ok"] }, "Blank: Fine"],
    ["a preset the catalogue no longer has", undefined, "vanished", { a: ["b"] }, "vanished"],
  ])("%s", (_, definition, id, axes, expected) => {
    expect(chip_text(labels, definition, id, axes)).toBe(expected);
  });
});
