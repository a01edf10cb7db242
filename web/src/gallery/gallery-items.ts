// The gallery's items: the files of the gallery folder (images, videos and the receipts of
// audio bundles) and the models of the 3D library, with the filter and the sort orders the
// grid shows them in.

import { type ReadAudioReceipt, read_audio_receipt } from "@/generation";
import type { LibraryModel } from "@/models-3d";
import { assetUrl } from "@/platform/asset";
import { readDir, stat } from "@/platform/fs";
import { join } from "@/platform/path";
import type { GallerySortOrder } from "@/state/settings-store";

export type GalleryKind = "image" | "video" | "audio" | "3d";
export type GalleryFilter = "all" | GalleryKind;
export const GALLERY_FILTERS: readonly GalleryFilter[] = ["all", "image", "video", "audio", "3d"];

export interface GalleryItem {
  // The file's full path; a library model is "model:" + its entry id.
  path: string;
  name: string;
  previewUrl: string;
  // Bytes; an audio item counts its media file, a model its library entry.
  size: number;
  // Milliseconds since the epoch: the file's modification time, or a model's save time.
  mtime: number | null;
  kind: GalleryKind;
  model?: LibraryModel;
}

export const MODEL_PATH_PREFIX = "model:";
const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp"]);
const VIDEO_EXTENSIONS = new Set(["mp4", "webm", "mov"]);
const RECEIPT_SUFFIX = ".audio.json";
// The source audio of a bundle is reached through its receipt, never listed itself.
const BUNDLE_SOURCE = /^korvane-[a-f0-9-]+\.source\./;

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

function listedKind(name: string): GalleryKind | null {
  if (BUNDLE_SOURCE.test(name)) return null;
  if (name.endsWith(RECEIPT_SUFFIX)) return "audio";
  const ext = extension(name);
  if (VIDEO_EXTENSIONS.has(ext)) return "video";
  if (IMAGE_EXTENSIONS.has(ext)) return "image";
  return null;
}

async function statOrNull(path: string) {
  try {
    return await stat(path);
  } catch {
    return null;
  }
}

// The size of an audio item: its media file's, or the receipt's own when the receipt cannot
// be read or its media file is gone.
async function audioSize(receiptPath: string, receiptSize: number): Promise<number> {
  let receipt: ReadAudioReceipt;
  try {
    receipt = await read_audio_receipt(receiptPath);
  } catch {
    return receiptSize;
  }
  return (await statOrNull(receipt.mediaPath))?.size ?? receiptSize;
}

// The folder's items in listing order. A folder that cannot be listed rejects; an entry whose
// status cannot be read (removed between the listing and the stat) is left out, so one
// vanished file does not empty the grid.
export async function list_gallery_folder(folder: string): Promise<GalleryItem[]> {
  const entries = await readDir(folder);
  const kept = entries.flatMap((entry) => {
    const kind = entry.isFile ? listedKind(entry.name) : null;
    return kind ? [{ name: entry.name, kind }] : [];
  });
  const items = await Promise.all(
    kept.map(async ({ name, kind }): Promise<GalleryItem | null> => {
      const path = await join(folder, name);
      const info = await statOrNull(path);
      if (!info) return null;
      const size = kind === "audio" ? await audioSize(path, info.size) : info.size;
      const previewUrl = `${await assetUrl(path)}?v=${info.mtime ?? info.size}`;
      return { path, name, previewUrl, size, mtime: info.mtime, kind };
    }),
  );
  return items.filter((item): item is GalleryItem => item !== null);
}

export function library_item(model: LibraryModel): GalleryItem {
  return {
    path: MODEL_PATH_PREFIX + model.id,
    name: model.name,
    previewUrl: model.thumbnailUrl ?? "",
    size: model.size,
    mtime: model.savedAt,
    kind: "3d",
    model,
  };
}

export function filter_gallery_items(items: readonly GalleryItem[], filter: string): GalleryItem[] {
  return filter === "all" ? [...items] : items.filter((item) => item.kind === filter);
}

// A sorted copy. The sort is stable, so equal items keep the listing order.
export function sort_gallery_items(
  items: readonly GalleryItem[],
  order: GallerySortOrder,
  compareNames: (a: string, b: string) => number = (a, b) => a.localeCompare(b),
): GalleryItem[] {
  const time = (item: GalleryItem) => item.mtime ?? 0;
  const copy = [...items];
  if (order === "newest") return copy.sort((a, b) => time(b) - time(a));
  if (order === "oldest") return copy.sort((a, b) => time(a) - time(b));
  return copy.sort((a, b) => compareNames(a.name, b.name));
}

// Which item the grid selects: a pending target once it is listed (the caller then clears
// the target), else the current selection while it is shown, else the first shown item.
export function next_selection(
  shown: readonly GalleryItem[],
  all: readonly GalleryItem[],
  selected: string | null,
  target: string | null,
): { selected: string | null; targetFound: boolean } {
  if (target !== null && all.some((item) => item.path === target)) return { selected: target, targetFound: true };
  if (selected !== null && shown.some((item) => item.path === selected)) return { selected, targetFound: false };
  return { selected: shown[0]?.path ?? null, targetFound: false };
}

export function item_key(item: GalleryItem): string {
  return `${item.path}|${item.mtime ?? item.size}`;
}
