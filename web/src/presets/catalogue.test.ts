import { describe, expect, it } from "vitest";
import { readBundle } from "@/i18n/test-bundles";
import {
  BUILT_IN_IMAGE_PRESETS,
  BUILT_IN_VIDEO_PRESETS,
  type LabelTranslator,
  category_label_key,
  preset_default_axes,
  preset_label,
  resolve_preset_catalog,
} from "./catalogue";

const labels = (en: string, extra: Record<string, string> = {}) => ({ en, ...extra });

// A small server catalogue: one image preset, nothing for video.
const SERVER = {
  verticals: [
    { id: "product_ecommerce", order: 2, labels: labels("Product") },
    { id: "general", order: 0, labels: labels("General") },
    { id: "architecture_interiors", order: 1, labels: labels("Architecture", { de: "Architektur", "pt-BR": "Arquitetura (BR)" }) },
  ],
  categories: [{ id: "product_staging", modality: "image", labels: labels("Product Staging") }],
  presets: [
    {
      id: "studio_backdrop", modality: "image", category: "product_staging", verticals: [], icon: "Package",
      labels: labels("Studio Backdrop", { fa: "پس‌زمینه" }),
      axes: [
        { id: "backdrop", labels: labels("Backdrop"), selection: "multi", default: ["white"], options: [{ id: "white", labels: labels("White") }] },
        { id: "light", labels: labels("Light"), selection: "sideways", default: ["soft"], options: [{ id: "soft", labels: {} }] },
      ],
    },
  ],
};

describe("resolve_preset_catalog", () => {
  it("takes the server's image presets and the built-in video presets when it lists none", () => {
    const resolved = resolve_preset_catalog(SERVER, "en");
    expect(resolved.imagePresets.map((p) => p.id)).toEqual(["studio_backdrop"]);
    expect(resolved.videoPresets.map((p) => p.id)).toEqual(BUILT_IN_VIDEO_PRESETS.map((p) => p.id));
    expect(resolved.verticals.map((v) => v.id)).toEqual(["general", "architecture_interiors", "product_ecommerce"]);
    expect(resolved.categories).toEqual([{ id: "product_staging", modality: "image", order: 0, fallbackLabel: "Product Staging" }]);

    const [backdrop] = resolved.imagePresets;
    expect(backdrop).toMatchObject({ mode: "generate", verticals: ["general"], labelKey: "presets.studio_backdrop.label" });
    expect(backdrop?.axes.map((a) => [a.id, a.selection, a.defaults])).toEqual([
      ["backdrop", "multi", ["white"]],
      ["light", "single", ["soft"]],
    ]);
    expect(backdrop?.axes[0]?.options[0]?.labelKey).toBe("presets.studio_backdrop.axes.backdrop.options.white.label");
  });

  it("falls back to the whole built-in catalogue without a usable server catalogue", () => {
    for (const server of [null, undefined, "nonsense", {}, { presets: "x", verticals: [], categories: null }]) {
      const resolved = resolve_preset_catalog(server, "en");
      expect(resolved.imagePresets).toEqual(BUILT_IN_IMAGE_PRESETS);
      expect(resolved.videoPresets).toEqual(BUILT_IN_VIDEO_PRESETS);
      expect(resolved.verticals.map((v) => v.id)).toEqual([
        "general", "architecture_interiors", "photography_portraits", "product_ecommerce", "marketing_social", "logos_graphics",
      ]);
      expect(resolved.categories).toHaveLength(8);
    }
  });

  it.each([
    ["de", "Architektur"],
    ["de-AT", "Architektur"],
    ["pt-BR", "Arquitetura (BR)"],
    ["fr", "Architecture"],
  ])("picks a label for %s by language, base language, then English", (language, expected) => {
    const vertical = resolve_preset_catalog(SERVER, language).verticals.find((v) => v.id === "architecture_interiors");
    expect(vertical?.fallbackLabel).toBe(expected);
  });

  it.each([
    ["a known name", "Gem", "Gem"],
    ["an unknown name", "Rocket", "Sparkles"],
    ["no name on a built-in preset", undefined, "Snowflake"],
    ["no name on a new preset", undefined, "Sparkles"],
  ])("gives %s its icon", (_, icon, expected) => {
    const id = expected === "Snowflake" ? "seasonal_change" : "brand_new";
    const server = { presets: [{ id, modality: "image", ...(icon ? { icon } : {}), axes: [] }] };
    expect(resolve_preset_catalog(server, "en").imagePresets[0]?.icon).toBe(expected);
  });

  it("fills missing server labels from the built-in preset of the same id", () => {
    const server = {
      presets: [{ id: "camera_move", modality: "video", mode: "both", axes: [{ id: "speed", options: [{ id: "fast" }, { id: "warp" }] }] }],
    };
    const [preset] = resolve_preset_catalog(server, "en").videoPresets;
    expect(preset).toMatchObject({ fallbackLabel: "Camera move", mode: "both", labelKey: "videoPresets.camera_move.label" });
    expect(preset?.axes[0]).toMatchObject({ fallbackLabel: "Speed", labelKey: "videoPresets.camera_move.speed.label" });
    expect(preset?.axes[0]?.options.map((o) => [o.labelKey, o.fallbackLabel])).toEqual([
      ["videoPresets.camera_move.speed.fast", "Fast"],
      ["videoPresets.camera_move.speed.warp", ""],
    ]);
  });
});

describe("preset_default_axes", () => {
  it.each([
    ["scale_figures", null, { density: ["moderate"], style: ["casual"] }],
    ["foliage_enhancement", null, { intensity: ["moderate"] }],
    ["audio_direction", null, { ambience: ["natural"], music: ["none"], dialogue: ["none"] }],
    ["studio_backdrop", SERVER, { backdrop: ["white"], light: ["soft"] }],
    ["seasonal_change", { presets: [{ id: "seasonal_change", modality: "image", axes: [{ id: "season", default: ["winter"] }] }] }, { season: ["winter"] }],
    ["no_such_preset", SERVER, null],
  ])("%s", (id, server, expected) => {
    expect(preset_default_axes(server, id)).toEqual(expected);
  });
});

describe("labels", () => {
  const translator = (known: Record<string, string>): LabelTranslator => ({
    exists: (key) => key in known,
    t: (key) => known[key] ?? key,
  });

  it.each([
    ["the translation", { "presets.x.label": "Übersetzt" }, "Fallback", "Übersetzt"],
    ["the fallback", {}, "Fallback", "Fallback"],
    ["the id", {}, "", "x"],
  ])("is %s when that is the best there is", (_, known, fallbackLabel, expected) => {
    expect(preset_label(translator(known), "common", { id: "x", labelKey: "presets.x.label", fallbackLabel })).toBe(expected);
  });

  it("names category keys by modality", () => {
    expect(category_label_key("image", "environment_atmosphere")).toBe("presetCategories.environment_atmosphere.label");
    expect(category_label_key("video", "look_film_stock")).toBe("videoPresets.categories.lookFilmStock");
  });
});

describe("the built-in catalogue", () => {
  const lookup = (bundle: unknown, key: string) =>
    key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], bundle);

  // The English fallbacks are what the English catalogue says, key for key.
  it.each([
    ["image", BUILT_IN_IMAGE_PRESETS, readBundle("en", "common")],
    ["video", BUILT_IN_VIDEO_PRESETS, readBundle("en", "video")],
  ])("has the English texts of the %s catalogue as its fallbacks", (_, presets, bundle) => {
    const pairs = presets.flatMap((p) => [p, ...p.axes, ...p.axes.flatMap((a) => a.options)]).map((item) => [item.labelKey, item.fallbackLabel]);
    expect(pairs.map(([key]) => [key, lookup(bundle, key!)])).toEqual(pairs);
  });

  it("holds the presets, modes, categories and defaults of the catalogue", () => {
    const summary = (list: typeof BUILT_IN_IMAGE_PRESETS) =>
      list.map((p) => `${p.id} ${p.category} ${p.mode} ${p.verticals.join("+")} ${p.axes.map((a) => `${a.id}${a.selection === "multi" ? "*" : ""}=[${a.defaults.join()}]${a.options.length}`).join(" ")}`);
    expect(summary(BUILT_IN_IMAGE_PRESETS)).toEqual([
      "seasonal_change environment_atmosphere generate architecture_interiors season=[autumn]4",
      "sky_time_of_day environment_atmosphere generate architecture_interiors mood=[golden_hour]5",
      "weather environment_atmosphere generate architecture_interiors condition=[clear]3",
      "foliage_enhancement entourage_staging generate architecture_interiors intensity=[moderate]3 modifiers*=[]3",
      "scale_figures entourage_staging generate architecture_interiors density=[moderate]3 style=[casual]4",
      "vehicles_street_life entourage_staging generate architecture_interiors density=[light]2 style=[residential]2",
      "interior_staging entourage_staging generate architecture_interiors intensity=[moderate]3",
      "material_realism_boost materials_realism generate architecture_interiors intensity=[moderate]3",
    ]);
    expect(summary(BUILT_IN_VIDEO_PRESETS)).toEqual([
      "camera_move camera_movement generate general movement=[static]9 speed=[slow]3",
      "shot_framing camera_movement both general shot_size=[medium]6 angle=[eye_level]5",
      "visual_style look_film_stock both general style=[cinematic]9",
      "color_grade look_film_stock both general grade=[natural]6",
      "restyle_existing look_film_stock edit general target=[anime]5",
      "lighting_mood lighting_time both general mood=[golden_hour]8",
      "audio_direction audio_direction generate general ambience=[natural]4 music=[none]6 dialogue=[none]3",
      "shot_continuity format_delivery generate general+marketing_social continuity=[single_shot]3",
      "delivery_format format_delivery generate general+marketing_social format=[general]6",
      "edit_scope format_delivery edit general+marketing_social strictness=[strict]2",
    ]);
  });
});
