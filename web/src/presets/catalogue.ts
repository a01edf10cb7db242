// The preset catalogue: the form every preset takes in the interface, the built-in catalogue
// used when the server sends none, and the reading of the server's catalogue (the pricing
// reply's `preset_catalog`) into that form. A preset is sent with a job as its id and the
// chosen options per axis; the server expands it into prompt language.

export type PresetModality = "image" | "video";
export type PresetMode = "generate" | "edit" | "both";
export type AxisSelection = "single" | "multi";

export interface PresetOption {
  id: string;
  labelKey: string;
  fallbackLabel: string;
}

export interface PresetAxis {
  id: string;
  labelKey: string;
  fallbackLabel: string;
  selection: AxisSelection;
  defaults: string[];
  options: PresetOption[];
}

export interface PresetDefinition {
  id: string;
  category: string;
  mode: PresetMode;
  verticals: string[];
  // One of PRESET_ICON_NAMES, or "Sparkles".
  icon: string;
  labelKey: string;
  fallbackLabel: string;
  axes: PresetAxis[];
}

export interface PresetVertical {
  id: string;
  order: number;
  fallbackLabel: string;
}

export interface PresetCategory {
  id: string;
  modality: PresetModality;
  order: number;
  fallbackLabel: string;
}

export interface ResolvedPresetCatalog {
  verticals: PresetVertical[];
  categories: PresetCategory[];
  imagePresets: PresetDefinition[];
  videoPresets: PresetDefinition[];
}

// axis id → option ids.
export type PresetAxes = Record<string, string[]>;

export const GENERAL_VERTICAL = "general";
export const FALLBACK_PRESET_ICON = "Sparkles";

// The icon names a server preset may carry.
export const PRESET_ICON_NAMES = [
  "Armchair", "Car", "CloudRain", "Layers", "Leaf", "Snowflake", "Sunset", "Users", "Camera", "Contrast",
  "Lightbulb", "Package", "Palette", "Shapes", "Sun", "Type", "Wand2", "Aperture", "Droplets", "Waves",
  "Gem", "Cloud", "CloudFog", "Bird", "Zap", "Gauge", "Film", "Blend", "Focus", "SunDim",
  "Crop", "Music", "MonitorPlay", "Timer", "Wind",
] as const;
const ICON_NAMES: ReadonlySet<string> = new Set(PRESET_ICON_NAMES);

// --- translation keys -------------------------------------------------------------------

// Image presets live in the "common" namespace, video presets in "video".
export const PRESET_NAMESPACE: Record<PresetModality, "common" | "video"> = { image: "common", video: "video" };

const keys: Record<PresetModality, {
  preset: (preset: string) => string;
  axis: (preset: string, axis: string) => string;
  option: (preset: string, axis: string, option: string) => string;
}> = {
  image: {
    preset: (p) => `presets.${p}.label`,
    axis: (p, a) => `presets.${p}.axes.${a}.label`,
    option: (p, a, o) => `presets.${p}.axes.${a}.options.${o}.label`,
  },
  video: {
    preset: (p) => `videoPresets.${p}.label`,
    axis: (p, a) => `videoPresets.${p}.${a}.label`,
    option: (p, a, o) => `videoPresets.${p}.${a}.${o}`,
  },
};

const snakeToCamel = (id: string) => id.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

// The translation key of a category's label: "presetCategories.<id>.label" (common) for image
// categories, "videoPresets.categories.<camelCaseId>" (video) for video categories.
export function category_label_key(modality: PresetModality, id: string): string {
  return modality === "image" ? `presetCategories.${id}.label` : `videoPresets.categories.${snakeToCamel(id)}`;
}

export const vertical_label_key = (id: string) => `presetVerticals.${id}.label`;

// Anything that answers whether a key has a translation and what it is.
export interface LabelTranslator {
  exists: (key: string, options: { ns: string }) => boolean;
  t: (key: string, options: { ns: string }) => string;
}

// A label: the translation, else the fallback label, else the id.
export function preset_label(
  translator: LabelTranslator,
  ns: string,
  item: { id: string; labelKey: string; fallbackLabel: string },
): string {
  if (translator.exists(item.labelKey, { ns })) {
    const text = translator.t(item.labelKey, { ns });
    if (text !== "") return text;
  }
  return item.fallbackLabel !== "" ? item.fallbackLabel : item.id;
}

// --- the built-in catalogue --------------------------------------------------------------

type OptionEntry = string | [id: string, label: string];
interface AxisEntry {
  id: string;
  label: string;
  options: OptionEntry[];
  defaults: string[];
  multi?: boolean;
}

const titleCase = (id: string) => id.split("_").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");

function definePreset(
  modality: PresetModality,
  entry: { id: string; label: string; category: string; mode: PresetMode; verticals: string[]; icon: string; axes: AxisEntry[] },
): PresetDefinition {
  const k = keys[modality];
  return {
    id: entry.id,
    category: entry.category,
    mode: entry.mode,
    verticals: entry.verticals,
    icon: entry.icon,
    labelKey: k.preset(entry.id),
    fallbackLabel: entry.label,
    axes: entry.axes.map((axis) => ({
      id: axis.id,
      labelKey: k.axis(entry.id, axis.id),
      fallbackLabel: axis.label,
      selection: axis.multi ? "multi" : "single",
      defaults: axis.defaults,
      options: axis.options.map((option) => {
        const [id, label] = typeof option === "string" ? [option, titleCase(option)] : option;
        return { id, labelKey: k.option(entry.id, axis.id, id), fallbackLabel: label };
      }),
    })),
  };
}

export const BUILT_IN_VERTICALS: readonly PresetVertical[] = [
  ["general", "General"],
  ["architecture_interiors", "Architecture & Interiors"],
  ["photography_portraits", "Photography & Portraits"],
  ["product_ecommerce", "Product & E-commerce"],
  ["marketing_social", "Marketing & Social"],
  ["logos_graphics", "Logos & Graphics"],
].map(([id, fallbackLabel], order) => ({ id, order, fallbackLabel }));

const categories = (modality: PresetModality, list: [string, string][]): PresetCategory[] =>
  list.map(([id, fallbackLabel], order) => ({ id, modality, order, fallbackLabel }));

export const BUILT_IN_IMAGE_CATEGORIES: readonly PresetCategory[] = categories("image", [
  ["environment_atmosphere", "Environment & Atmosphere"],
  ["entourage_staging", "Entourage & Staging"],
  ["materials_realism", "Materials & Realism"],
]);

export const BUILT_IN_VIDEO_CATEGORIES: readonly PresetCategory[] = categories("video", [
  ["camera_movement", "Camera & Movement"],
  ["look_film_stock", "Look & Film Stock"],
  ["lighting_time", "Lighting & Time"],
  ["audio_direction", "Audio Direction"],
  ["format_delivery", "Format & Delivery"],
]);

const architecture = (entry: Omit<Parameters<typeof definePreset>[1], "mode" | "verticals">) =>
  definePreset("image", { ...entry, mode: "generate", verticals: ["architecture_interiors"] });

export const BUILT_IN_IMAGE_PRESETS: readonly PresetDefinition[] = [
  architecture({
    id: "seasonal_change", label: "Seasonal Change", category: "environment_atmosphere", icon: "Snowflake",
    axes: [{ id: "season", label: "Season", options: ["winter", "autumn", "spring", "summer"], defaults: ["autumn"] }],
  }),
  architecture({
    id: "sky_time_of_day", label: "Sky & Time of Day", category: "environment_atmosphere", icon: "Sunset",
    axes: [{
      id: "mood", label: "Lighting Mood",
      options: ["midday", ["golden_hour", "Golden hour"], "sunset", ["blue_hour", "Blue hour"], "night"],
      defaults: ["golden_hour"],
    }],
  }),
  architecture({
    id: "weather", label: "Weather", category: "environment_atmosphere", icon: "CloudRain",
    axes: [{
      id: "condition", label: "Condition",
      options: ["clear", ["light_rain", "Light rain"], ["overcast_haze", "Overcast & Hazy"]],
      defaults: ["clear"],
    }],
  }),
  architecture({
    id: "foliage_enhancement", label: "Foliage Enhancement", category: "entourage_staging", icon: "Leaf",
    axes: [
      { id: "intensity", label: "Intensity", options: ["subtle", "moderate", "lush"], defaults: ["moderate"] },
      {
        id: "modifiers", label: "Add-ons", multi: true, defaults: [],
        options: [["add_flowers", "Add flowers"], ["denser_canopy", "Denser canopy"], ["ground_cover", "Ground cover"]],
      },
    ],
  }),
  architecture({
    id: "scale_figures", label: "Human Figures", category: "entourage_staging", icon: "Users",
    axes: [
      { id: "density", label: "Density", options: [["few", "A few"], "moderate", "busy"], defaults: ["moderate"] },
      { id: "style", label: "Style", options: ["casual", "business", "family", "mixed"], defaults: ["casual"] },
    ],
  }),
  architecture({
    id: "vehicles_street_life", label: "Vehicles & Street Life", category: "entourage_staging", icon: "Car",
    axes: [
      { id: "density", label: "Density", options: ["light", "moderate"], defaults: ["light"] },
      { id: "style", label: "Setting", options: ["residential", "urban"], defaults: ["residential"] },
    ],
  }),
  architecture({
    id: "interior_staging", label: "Interior Staging", category: "entourage_staging", icon: "Armchair",
    axes: [{
      id: "intensity", label: "Intensity", options: ["subtle", "moderate", ["full", "Fully furnished"]], defaults: ["moderate"],
    }],
  }),
  architecture({
    id: "material_realism_boost", label: "Material Realism Boost", category: "materials_realism", icon: "Layers",
    axes: [{ id: "intensity", label: "Intensity", options: ["subtle", "moderate", "strong"], defaults: ["moderate"] }],
  }),
];

const video = (entry: Omit<Parameters<typeof definePreset>[1], "verticals"> & { verticals?: string[] }) =>
  definePreset("video", { ...entry, verticals: entry.verticals ?? [GENERAL_VERTICAL] });
const marketing = [GENERAL_VERTICAL, "marketing_social"];

export const BUILT_IN_VIDEO_PRESETS: readonly PresetDefinition[] = [
  video({
    id: "camera_move", label: "Camera move", category: "camera_movement", mode: "generate", icon: "Camera",
    axes: [
      {
        id: "movement", label: "Movement", defaults: ["static"],
        options: ["static", "pan", "tilt", ["dolly_in", "Dolly in"], ["dolly_out", "Dolly out"], "orbit", "crane", "handheld", "drone"],
      },
      { id: "speed", label: "Speed", options: ["slow", "moderate", "fast"], defaults: ["slow"] },
    ],
  }),
  video({
    id: "shot_framing", label: "Framing", category: "camera_movement", mode: "both", icon: "Crop",
    axes: [
      {
        id: "shot_size", label: "Shot size", defaults: ["medium"],
        options: [["extreme_wide", "Extreme wide"], "wide", "medium", ["close_up", "Close-up"], ["extreme_close_up", "Extreme close-up"], "macro"],
      },
      {
        id: "angle", label: "Angle", defaults: ["eye_level"],
        options: [["eye_level", "Eye level"], ["low", "Low angle"], ["high", "High angle"], "overhead", ["dutch", "Dutch angle"]],
      },
    ],
  }),
  video({
    id: "visual_style", label: "Visual style", category: "look_film_stock", mode: "both", icon: "Palette",
    axes: [{
      id: "style", label: "Style", defaults: ["cinematic"],
      options: ["cinematic", "documentary", "photoreal", "anime", "claymation", ["film_16mm", "16mm film"], ["film_35mm", "35mm film"], ["vhs", "VHS"], ["cctv", "CCTV"]],
    }],
  }),
  video({
    id: "color_grade", label: "Colour grade", category: "look_film_stock", mode: "both", icon: "Contrast",
    axes: [{
      id: "grade", label: "Grade", defaults: ["natural"],
      options: ["natural", "warm", "cool", ["teal_orange", "Teal & orange"], ["bleach_bypass", "Bleach bypass"], "monochrome"],
    }],
  }),
  video({
    id: "restyle_existing", label: "Restyle video", category: "look_film_stock", mode: "edit", icon: "Wand2",
    axes: [{
      id: "target", label: "Target style", defaults: ["anime"],
      options: ["anime", "claymation", ["film_35mm", "35mm film"], "monochrome", ["vhs", "VHS"]],
    }],
  }),
  video({
    id: "lighting_mood", label: "Lighting", category: "lighting_time", mode: "both", icon: "Lightbulb",
    axes: [{
      id: "mood", label: "Mood", defaults: ["golden_hour"],
      options: [
        ["golden_hour", "Golden hour"], ["blue_hour", "Blue hour"], ["hard_noon", "Hard noon sun"], "overcast",
        ["night_neon", "Neon night"], ["studio_soft", "Soft studio"], "candlelit", "silhouette",
      ],
    }],
  }),
  video({
    id: "audio_direction", label: "Audio", category: "audio_direction", mode: "generate", icon: "Music",
    axes: [
      { id: "ambience", label: "Ambience", options: ["natural", "quiet", "busy", "none"], defaults: ["natural"] },
      { id: "music", label: "Music", options: ["none", "calm", "uplifting", "tense", "energetic", "orchestral"], defaults: ["none"] },
      { id: "dialogue", label: "Dialogue", options: ["none", "natural", "narration"], defaults: ["none"] },
    ],
  }),
  video({
    id: "shot_continuity", label: "Cuts", category: "format_delivery", mode: "generate", verticals: marketing, icon: "Film",
    axes: [{
      id: "continuity", label: "Continuity", defaults: ["single_shot"],
      options: [["single_shot", "Single shot"], ["few_cuts", "A few cuts"], ["rapid_cuts", "Rapid cuts"]],
    }],
  }),
  video({
    id: "delivery_format", label: "Format", category: "format_delivery", mode: "generate", verticals: marketing, icon: "MonitorPlay",
    axes: [{
      id: "format", label: "Format", defaults: ["general"],
      options: ["general", ["social_hook", "Social hook"], "product", ["cinematic_teaser", "Cinematic teaser"], "explainer", ["loop", "Seamless loop"]],
    }],
  }),
  video({
    id: "edit_scope", label: "Edit scope", category: "format_delivery", mode: "edit", verticals: marketing, icon: "Focus",
    axes: [{ id: "strictness", label: "Strictness", options: [["strict", "Change only what I ask"], ["adaptive", "Adapt the rest to fit"]], defaults: ["strict"] }],
  }),
];

// --- the server's catalogue ---------------------------------------------------------------

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const texts = (value: unknown): string[] => list(value).filter((v): v is string => typeof v === "string" && v !== "");
const orderOf = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The label for the interface language, else its base language (before "-"), else English;
// "" when none is there.
export function pick_label(labels: unknown, language: string): string {
  if (!isObject(labels)) return "";
  const base = language.split("-")[0] ?? language;
  for (const code of [language, base, "en"]) {
    const text = labels[code];
    if (typeof text === "string" && text !== "") return text;
  }
  return "";
}

// The icon of a server preset: its name when known, the sparkles for an unknown name, the
// built-in preset's icon when it names none.
function iconOf(name: unknown, builtIn: PresetDefinition | undefined): string {
  if (typeof name !== "string" || name === "") return builtIn?.icon ?? FALLBACK_PRESET_ICON;
  return ICON_NAMES.has(name) ? name : FALLBACK_PRESET_ICON;
}

const BUILT_IN: Record<PresetModality, readonly PresetDefinition[]> = { image: BUILT_IN_IMAGE_PRESETS, video: BUILT_IN_VIDEO_PRESETS };

function serverPreset(raw: Json, modality: PresetModality, language: string): PresetDefinition {
  const id = raw.id as string;
  const k = keys[modality];
  const builtIn = BUILT_IN[modality].find((preset) => preset.id === id);
  const verticals = texts(raw.verticals);
  const mode: PresetMode = raw.mode === "edit" || raw.mode === "both" ? raw.mode : "generate";
  const axes = list(raw.axes).filter(isObject).filter((axis) => typeof axis.id === "string" && axis.id !== "");
  return {
    id,
    category: typeof raw.category === "string" ? raw.category : "",
    mode,
    verticals: verticals.length > 0 ? verticals : [GENERAL_VERTICAL],
    icon: iconOf(raw.icon, builtIn),
    labelKey: k.preset(id),
    fallbackLabel: pick_label(raw.labels, language) || builtIn?.fallbackLabel || "",
    axes: axes.map((axis) => {
      const axisId = axis.id as string;
      const builtInAxis = builtIn?.axes.find((a) => a.id === axisId);
      const defaults = typeof axis.default === "string" ? [axis.default] : texts(axis.default);
      return {
        id: axisId,
        labelKey: k.axis(id, axisId),
        fallbackLabel: pick_label(axis.labels, language) || builtInAxis?.fallbackLabel || "",
        selection: axis.selection === "multi" ? "multi" : "single",
        defaults,
        options: list(axis.options)
          .filter(isObject)
          .filter((option) => typeof option.id === "string" && option.id !== "")
          .map((option) => {
            const optionId = option.id as string;
            const builtInOption = builtInAxis?.options.find((o) => o.id === optionId);
            return {
              id: optionId,
              labelKey: k.option(id, axisId, optionId),
              fallbackLabel: pick_label(option.labels, language) || builtInOption?.fallbackLabel || "",
            };
          }),
      };
    }),
  };
}

function serverPresets(catalog: Json, language: string): Record<PresetModality, PresetDefinition[]> {
  const found: Record<PresetModality, PresetDefinition[]> = { image: [], video: [] };
  for (const raw of list(catalog.presets)) {
    if (!isObject(raw) || typeof raw.id !== "string" || raw.id === "") continue;
    if (raw.modality !== "image" && raw.modality !== "video") continue;
    found[raw.modality].push(serverPreset(raw, raw.modality, language));
  }
  return found;
}

// The catalogue the interface shows: the server's verticals (else the built-in ones) sorted by
// `order`, the server's categories (else the built-in ones), and the server's presets of each
// modality, or the built-in presets of a modality the server lists none of.
export function resolve_preset_catalog(server: unknown, language: string): ResolvedPresetCatalog {
  const catalog = isObject(server) ? server : {};
  const verticals = list(catalog.verticals)
    .filter(isObject)
    .filter((v) => typeof v.id === "string" && v.id !== "")
    .map((v) => ({ id: v.id as string, order: orderOf(v.order), fallbackLabel: pick_label(v.labels, language) }));
  const serverCategories = list(catalog.categories)
    .filter(isObject)
    .filter((c) => typeof c.id === "string" && c.id !== "")
    .map((c): PresetCategory => ({
      id: c.id as string,
      modality: c.modality === "video" ? "video" : "image",
      order: orderOf(c.order),
      fallbackLabel: pick_label(c.labels, language),
    }));
  const presets = serverPresets(catalog, language);
  return {
    verticals: (verticals.length > 0 ? verticals : [...BUILT_IN_VERTICALS]).sort((a, b) => a.order - b.order),
    categories: serverCategories.length > 0 ? serverCategories : [...BUILT_IN_IMAGE_CATEGORIES, ...BUILT_IN_VIDEO_CATEGORIES],
    imagePresets: presets.image.length > 0 ? presets.image : [...BUILT_IN_IMAGE_PRESETS],
    videoPresets: presets.video.length > 0 ? presets.video : [...BUILT_IN_VIDEO_PRESETS],
  };
}

const defaultsOf = (preset: PresetDefinition): PresetAxes =>
  Object.fromEntries(preset.axes.filter((axis) => axis.defaults.length > 0).map((axis) => [axis.id, [...axis.defaults]]));

// The default options of each axis of a preset (axes without defaults left out): from the
// server's preset when the catalogue has it, else from the built-in image preset, else from the
// built-in video preset; null for a preset none of them knows.
export function preset_default_axes(server: unknown, presetId: string): PresetAxes | null {
  if (isObject(server)) {
    for (const raw of list(server.presets)) {
      if (!isObject(raw) || raw.id !== presetId || (raw.modality !== "image" && raw.modality !== "video")) continue;
      return defaultsOf(serverPreset(raw, raw.modality, "en"));
    }
  }
  const builtIn = BUILT_IN_IMAGE_PRESETS.find((p) => p.id === presetId) ?? BUILT_IN_VIDEO_PRESETS.find((p) => p.id === presetId);
  return builtIn ? defaultsOf(builtIn) : null;
}
