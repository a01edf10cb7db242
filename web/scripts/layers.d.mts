export interface Layer {
  folder: string;
  feature?: boolean;
  uses: string[] | "everything";
}
export const LEVELS: string[];
export const LAYERS: Layer[];
export const FEATURES: string[];
export function allowed_folders(layer: Layer): string[] | "everything";
export const TEST_CODE: string[];
export const TEST_INTO_APP: { file: string; imports: string };
export const ARCHITECTURE_FILE: string;
