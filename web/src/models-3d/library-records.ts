// The records of the 3D model library's entries, which both the native folder and the
// browser's IndexedDB store keep.

export interface ModelStats {
  triangles: number;
  meshes: number;
  materials: number;
  textures: number;
  uvMeshes: number;
  dimensions: [number, number, number];
}

export interface LibraryModelMetadata {
  source?: "imported" | "generated";
  createdAt?: number;
  model?: string;
  prompt?: string;
  inputMode?: "text" | "image";
  parameters?: Record<string, string>;
  stats?: ModelStats;
  // Records written by other versions keep their other keys.
  [key: string]: unknown;
}

export interface LibraryModel {
  id: string;
  name: string;
  size: number;
  savedAt: number;
  thumbnailUrl?: string;
  metadata?: LibraryModelMetadata;
}
