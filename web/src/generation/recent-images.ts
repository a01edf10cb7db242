// The newest images of the gallery folder, and reading one of them back as a File, for the
// views that pick up a recent result again. Videos and audio bundles are never offered.

import { readDir, readFile, stat } from "@/platform/fs";
import { join } from "@/platform/path";

export interface RecentImage {
  path: string;
  name: string;
  // The asset URL is asked for where the picture is shown; the path is the key.
  mtime: number;
}

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp"]);

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function image_mime_type(name: string): string {
  const ext = extension(name);
  return ext === "jpg" ? "image/jpeg" : `image/${ext}`;
}

// Every image of the folder with its modification time, in listing order. A folder that
// cannot be listed rejects; an entry whose status cannot be read (removed between the listing
// and the stat) is left out.
async function folderImages(folder: string): Promise<RecentImage[]> {
  const entries = await readDir(folder);
  const images = entries.filter((entry) => entry.isFile && IMAGE_EXTENSIONS.has(extension(entry.name)));
  const found = await Promise.all(
    images.map(async ({ name }) => {
      const path = await join(folder, name);
      try {
        const info = await stat(path);
        return { path, name, mtime: info.mtime ?? 0 };
      } catch {
        return null;
      }
    }),
  );
  return found.filter((image): image is RecentImage => image !== null);
}

export async function list_recent_images(folder: string, count = 5): Promise<RecentImage[]> {
  const images = await folderImages(folder);
  return images.sort((a, b) => b.mtime - a.mtime).slice(0, count);
}

export async function file_from_path(path: string, name: string): Promise<File> {
  const bytes = await readFile(path);
  return new File([bytes as Uint8Array<ArrayBuffer>], name, { type: image_mime_type(name) });
}

// The newest image (the first of equal times in listing order), or null without one.
export async function latest_gallery_image(folder: string): Promise<File | null> {
  const images = await folderImages(folder);
  let newest: RecentImage | null = null;
  for (const image of images) if (newest === null || image.mtime > newest.mtime) newest = image;
  return newest === null ? null : file_from_path(newest.path, newest.name);
}
