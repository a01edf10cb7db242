// What the preset views show of a catalogue: the vertical filter and the library's categories.

import {
  BUILT_IN_IMAGE_CATEGORIES,
  BUILT_IN_VIDEO_CATEGORIES,
  GENERAL_VERTICAL,
  type PresetCategory,
  type PresetDefinition,
  type PresetModality,
  type PresetVertical,
} from "./catalogue";

// The verticals the presets use, "general" aside, in the catalogue's order (one the catalogue
// does not list comes last, named by its id); offered only when there are at least two.
export function offered_verticals(presets: readonly PresetDefinition[], verticals: readonly PresetVertical[]): PresetVertical[] {
  const used: string[] = [];
  for (const preset of presets) {
    for (const id of preset.verticals) if (id !== GENERAL_VERTICAL && !used.includes(id)) used.push(id);
  }
  const listed = verticals.filter((v) => used.includes(v.id));
  const unlisted = used.filter((id) => !verticals.some((v) => v.id === id)).map((id) => ({ id, order: Infinity, fallbackLabel: "" }));
  const offered = [...listed, ...unlisted];
  return offered.length >= 2 ? offered : [];
}

// The chosen vertical while it is offered, else none.
export function effective_vertical(chosen: string | null, offered: readonly PresetVertical[]): string | null {
  return chosen !== null && offered.some((v) => v.id === chosen) ? chosen : null;
}

// The presets of a vertical and of "general"; every preset without a vertical.
export function presets_of_vertical(presets: readonly PresetDefinition[], vertical: string | null): PresetDefinition[] {
  if (vertical === null) return [...presets];
  return presets.filter((p) => p.verticals.includes(vertical) || p.verticals.includes(GENERAL_VERTICAL));
}

export interface LibraryCategory {
  id: string;
  // The catalogue's record of it, when it has one.
  category: PresetCategory | undefined;
  presets: PresetDefinition[];
}

const BUILT_IN_ORDER: Record<PresetModality, string[]> = {
  image: BUILT_IN_IMAGE_CATEGORIES.map((c) => c.id),
  video: BUILT_IN_VIDEO_CATEGORIES.map((c) => c.id),
};

// The categories of the presets: the built-in categories first in their order, then the others
// in the order the presets name them.
export function library_categories(
  presets: readonly PresetDefinition[],
  categories: readonly PresetCategory[],
  modality: PresetModality,
): LibraryCategory[] {
  const met: string[] = [];
  for (const preset of presets) if (!met.includes(preset.category)) met.push(preset.category);
  const builtIn = BUILT_IN_ORDER[modality].filter((id) => met.includes(id));
  const ordered = [...builtIn, ...met.filter((id) => !builtIn.includes(id))];
  return ordered.map((id) => ({
    id,
    category: categories.find((c) => c.id === id && c.modality === modality) ?? categories.find((c) => c.id === id),
    presets: presets.filter((p) => p.category === id),
  }));
}
