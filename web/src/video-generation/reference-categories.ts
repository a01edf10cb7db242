// The three categories a video job's reference images are filed under, and how their lists
// travel: the subject images as object images (each with its category as its role), the
// characters and the styles in their own lists.

import type { ModelCapabilities } from "@/pricing";

export type VideoReferenceCategoryId = "subject" | "character" | "style";
export type VideoReferenceType = "object" | "character" | "style";

export interface VideoReferenceCategory {
  id: VideoReferenceCategoryId;
  label: string;
  type: VideoReferenceType;
}

export const VIDEO_REFERENCE_CATEGORIES: readonly VideoReferenceCategory[] = [
  { id: "subject", label: "Subject", type: "object" },
  { id: "character", label: "Character", type: "character" },
  { id: "style", label: "Style", type: "style" },
];

export function reference_type_maximum(capabilities: ModelCapabilities | null, type: VideoReferenceType): number {
  const value =
    type === "object"
      ? capabilities?.maxObjectReferences
      : type === "character"
        ? capabilities?.maxCharacterReferences
        : capabilities?.maxStyleReferences;
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function total_reference_maximum(capabilities: ModelCapabilities | null): number {
  const value = capabilities?.maxTotalReferences;
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// The categories whose type the model takes at least one image of.
export function offered_reference_categories(capabilities: ModelCapabilities | null): VideoReferenceCategory[] {
  return VIDEO_REFERENCE_CATEGORIES.filter((category) => reference_type_maximum(capabilities, category.type) > 0);
}

export interface VideoReferencesByType<T> {
  object: T[];
  character: T[];
  style: T[];
  // The category id of each object image, in the same order.
  objectRoles: VideoReferenceCategoryId[];
}

export function video_references_by_type<T>(
  lists: Readonly<Partial<Record<VideoReferenceCategoryId, readonly T[]>>>,
): VideoReferencesByType<T> {
  const grouped: VideoReferencesByType<T> = { object: [], character: [], style: [], objectRoles: [] };
  for (const category of VIDEO_REFERENCE_CATEGORIES) {
    for (const item of lists[category.id] ?? []) {
      grouped[category.type].push(item);
      if (category.type === "object") grouped.objectRoles.push(category.id);
    }
  }
  return grouped;
}
