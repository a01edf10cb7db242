// Counting what a job would carry against the model's reference limits. The base image and
// the masks count as object references; a render pass counts as one reference of its
// category's type when it would be sent.

import type { ImageModelInfo } from "./models";
import type { ImageGenerationData } from "./image-generation-store";
import { MATERIAL_ID_PASS, REFERENCE_CATEGORIES, type ReferenceApiType, type ReferenceCategoryId } from "./reference-categories";
import { MAX_MATERIAL_ID_MASKS } from "./image-generation-store";

export type ReferenceState = Pick<
  ImageGenerationData,
  "references" | "categoryEnabled" | "activeRenderPass" | "renderPassImages" | "renderPassEnabled" | "materialIdMasks"
>;

// The pass of the category that a job would send, if any.
function usablePass(state: ReferenceState, categoryId: ReferenceCategoryId): string | null {
  const pass = state.activeRenderPass[categoryId];
  if (!state.categoryEnabled[categoryId] || !pass || pass === MATERIAL_ID_PASS) return null;
  return state.renderPassEnabled[pass] === true && state.renderPassImages[pass] !== undefined ? pass : null;
}

function categoryCount(state: ReferenceState, categoryId: ReferenceCategoryId): number {
  if (!state.categoryEnabled[categoryId]) return 0;
  return state.references[categoryId].length + (usablePass(state, categoryId) ? 1 : 0);
}

export function count_by_api_type(state: ReferenceState, hasBaseImage: boolean, type: ReferenceApiType): number {
  let total = type === "object" ? state.materialIdMasks.length + (hasBaseImage ? 1 : 0) : 0;
  for (const category of REFERENCE_CATEGORIES) if (category.apiType === type) total += categoryCount(state, category.id);
  return total;
}

export function reference_counts(state: ReferenceState, hasBaseImage: boolean): Record<ReferenceApiType, number> {
  return {
    object: count_by_api_type(state, hasBaseImage, "object"),
    character: count_by_api_type(state, hasBaseImage, "character"),
    style: count_by_api_type(state, hasBaseImage, "style"),
  };
}

export function total_reference_count(state: ReferenceState, hasBaseImage: boolean): number {
  const counts = reference_counts(state, hasBaseImage);
  return counts.object + counts.character + counts.style;
}

export interface ReferencesByApiType {
  object: File[];
  character: File[];
  style: File[];
  // The category id of each object image, in the same order.
  objectRoles: string[];
}

export function collect_references_by_api_type(state: ReferenceState): ReferencesByApiType {
  const collected: ReferencesByApiType = { object: [], character: [], style: [], objectRoles: [] };
  for (const category of REFERENCE_CATEGORIES) {
    if (!state.categoryEnabled[category.id]) continue;
    for (const image of state.references[category.id]) {
      collected[category.apiType].push(image.file);
      if (category.apiType === "object") collected.objectRoles.push(category.id);
    }
  }
  return collected;
}

export function collect_active_render_passes(state: ReferenceState): { file: File; passId: string }[] {
  const passes: { file: File; passId: string }[] = [];
  for (const category of REFERENCE_CATEGORIES) {
    const pass = usablePass(state, category.id);
    if (pass) passes.push({ file: state.renderPassImages[pass].file, passId: pass });
  }
  return passes;
}

const typeMaximum = (model: ImageModelInfo, type: ReferenceApiType) =>
  type === "object" ? model.maxObjectReferences : type === "character" ? model.maxCharacterReferences : model.maxStyleReferences;

export function can_add_reference(state: ReferenceState, hasBaseImage: boolean, model: ImageModelInfo, categoryId: ReferenceCategoryId): boolean {
  const category = REFERENCE_CATEGORIES.find((entry) => entry.id === categoryId);
  if (!category || !state.categoryEnabled[categoryId]) return false;
  return (
    total_reference_count(state, hasBaseImage) < model.maxTotalReferences &&
    count_by_api_type(state, hasBaseImage, category.apiType) < typeMaximum(model, category.apiType)
  );
}

export function remaining_mask_capacity(state: ReferenceState, hasBaseImage: boolean, model: ImageModelInfo): number {
  return Math.max(
    0,
    Math.min(
      model.maxTotalReferences - total_reference_count(state, hasBaseImage),
      model.maxObjectReferences - count_by_api_type(state, hasBaseImage, "object"),
      MAX_MATERIAL_ID_MASKS - state.materialIdMasks.length,
    ),
  );
}
