// The tools of the workspace, from which the sidebar and the settings build their lists.
// Every tool id is also a view id. The labels are fallbacks for the catalogue keys
// "tools.{id}.label" and "toolCategories.{id}.label".

import {
  ArrowLeftRight,
  Clapperboard,
  Eraser,
  Expand,
  FileHeadphone,
  Film,
  Layers,
  type LucideIcon,
  Mic,
  Music2,
  PenTool,
  ScanSearch,
  WandSparkles,
} from "lucide-react";

export type ToolCategoryId = "image" | "video" | "audio";

export interface ToolCategory {
  id: ToolCategoryId;
  label: string;
}

export const TOOL_CATEGORIES: readonly ToolCategory[] = [
  { id: "image", label: "Image" },
  { id: "video", label: "Video" },
  { id: "audio", label: "Audio" },
];

export type ToolId =
  | "audio-speech"
  | "audio-transcription"
  | "audio-music"
  | "generate"
  | "object-mask-generator"
  | "background-remover"
  | "depth-map-generator"
  | "upscale"
  | "compare"
  | "image-workbench"
  | "video-generate"
  | "video-edit"
  | "video-upscale";

export interface ToolDefinition {
  id: ToolId;
  category: ToolCategoryId;
  label: string;
  icon: LucideIcon;
  // Always offered, whatever the visible-tools setting says.
  mandatory?: boolean;
  hiddenByDefault?: boolean;
}

export const TOOL_DEFINITIONS: readonly ToolDefinition[] = [
  { id: "audio-speech", category: "audio", label: "Speech", icon: Mic, mandatory: true },
  { id: "audio-transcription", category: "audio", label: "Transcription", icon: FileHeadphone },
  { id: "audio-music", category: "audio", label: "Music", icon: Music2 },
  { id: "generate", category: "image", label: "Generate", icon: WandSparkles, mandatory: true },
  { id: "object-mask-generator", category: "image", label: "Object Mask Generator", icon: ScanSearch },
  { id: "background-remover", category: "image", label: "Background Remover", icon: Eraser },
  { id: "depth-map-generator", category: "image", label: "Depth Map Generator", icon: Layers, hiddenByDefault: true },
  { id: "upscale", category: "image", label: "Upscale", icon: Expand },
  { id: "compare", category: "image", label: "Compare Images", icon: ArrowLeftRight },
  { id: "image-workbench", category: "image", label: "Markup & Edit", icon: PenTool },
  { id: "video-generate", category: "video", label: "Generate", icon: Clapperboard, mandatory: true },
  { id: "video-edit", category: "video", label: "Edit", icon: Film },
  { id: "video-upscale", category: "video", label: "Upscale", icon: Expand },
];

export function toolsByCategory(category: ToolCategoryId): readonly ToolDefinition[] {
  return TOOL_DEFINITIONS.filter((tool) => tool.category === category);
}

export function isToolId(id: string): id is ToolId {
  return TOOL_DEFINITIONS.some((tool) => tool.id === id);
}

export type VisibleTools = Record<string, boolean>;

export const DEFAULT_VISIBLE_TOOLS: Readonly<VisibleTools> = Object.freeze(
  Object.fromEntries(TOOL_DEFINITIONS.map((tool) => [tool.id, !tool.hiddenByDefault])),
);

export const HIDDEN_BY_DEFAULT_TOOLS: readonly ToolId[] = TOOL_DEFINITIONS.filter((t) => t.hiddenByDefault).map(
  (t) => t.id,
);

// Whether the sidebar offers the tool.
export function isToolOffered(tool: ToolDefinition, visibleTools: VisibleTools): boolean {
  return tool.mandatory === true || visibleTools[tool.id] === true;
}
