// The bytes of the two comparison images, unchanged, as comparison/a.bin and comparison/b.bin
// in the application's local data folder.

import { mkdir, readFile, writeFile } from "@/platform/fs";
import type { ComparisonSlot } from "./comparison-workspace-store";

const FOLDER = "comparison";
const BASE = { baseDir: "AppLocalData" } as const;

export function comparison_slot_path(slot: ComparisonSlot): string {
  return `${FOLDER}/${slot}.bin`;
}

export async function write_comparison_slot(slot: ComparisonSlot, file: Blob): Promise<void> {
  await mkdir(FOLDER, { ...BASE, recursive: true });
  await writeFile(comparison_slot_path(slot), file, BASE);
}

export async function read_comparison_slot(slot: ComparisonSlot, name: string, type: string): Promise<File> {
  const bytes = await readFile(comparison_slot_path(slot), BASE);
  return new File([bytes as Uint8Array<ArrayBuffer>], name, { type });
}
