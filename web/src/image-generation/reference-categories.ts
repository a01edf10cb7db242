// The nine reference categories of an image job and the render passes a 3D renderer offers.
// A category's API type decides which list its images travel in.

import { Box, Layers, LayoutGrid, type LucideIcon, MapPin, Palette, Shapes, Sparkles, Sun, User } from "lucide-react";
import { REFERENCE_CATEGORY_IDS } from "@/generation";

export type ReferenceCategoryId = (typeof REFERENCE_CATEGORY_IDS)[number];
export type ReferenceApiType = "object" | "character" | "style";

export interface ReferenceCategory {
  id: ReferenceCategoryId;
  label: string;
  icon: LucideIcon;
  apiType: ReferenceApiType;
}

export const REFERENCE_CATEGORIES: readonly ReferenceCategory[] = [
  { id: "structure", label: "Structure", icon: Box, apiType: "object" },
  { id: "materials", label: "Materials", icon: Layers, apiType: "object" },
  { id: "elements", label: "Elements", icon: Shapes, apiType: "object" },
  { id: "characters", label: "Characters", icon: User, apiType: "character" },
  { id: "composition", label: "Composition", icon: LayoutGrid, apiType: "object" },
  { id: "lighting", label: "Lighting", icon: Sun, apiType: "object" },
  { id: "effects", label: "Effects", icon: Sparkles, apiType: "object" },
  { id: "style", label: "Style", icon: Palette, apiType: "style" },
  { id: "locations", label: "Locations", icon: MapPin, apiType: "object" },
];

export const MATERIAL_ID_PASS = "material-id";

export interface RenderPass {
  id: string;
  label: string;
  description: string;
  compatibleCategory: ReferenceCategoryId;
}

export const RENDER_PASSES: readonly RenderPass[] = [
  {
    id: MATERIAL_ID_PASS,
    label: "Material ID / Object ID",
    description: "Pick regions from the material or object ID pass to create targeted region-editing masks.",
    compatibleCategory: "elements",
  },
  { id: "z-depth", label: "Z-Depth", description: "Spatial depth map for structural accuracy.", compatibleCategory: "structure" },
  { id: "normal-map", label: "Normal Map", description: "Surface normal pass for precise relighting.", compatibleCategory: "lighting" },
  { id: "lighting-pass", label: "Lighting Pass", description: "Rendered light and shadow pass.", compatibleCategory: "lighting" },
  { id: "reflection-pass", label: "Reflection Pass", description: "Reflection contribution pass.", compatibleCategory: "lighting" },
];

export function render_passes_for_category(categoryId: string): RenderPass[] {
  return RENDER_PASSES.filter((pass) => pass.compatibleCategory === categoryId);
}

export function render_pass(id: string): RenderPass {
  const pass = RENDER_PASSES.find((entry) => entry.id === id);
  if (!pass) throw new Error(`Unknown render pass: ${id}`);
  return pass;
}
