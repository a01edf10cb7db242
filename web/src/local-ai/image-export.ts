// Saving tool results: one PNG through the save dialog, several files into a chosen folder,
// and the reduction of a PNG to a long-edge limit before an export.

import { i18n } from "@/i18n";
import { openDialog, saveDialog } from "@/platform/dialog";
import { writeFile } from "@/platform/fs";
import { join } from "@/platform/path";

// Writes the file's bytes unchanged under the name the user chose. False when the dialog was
// cancelled.
export async function export_png_file(file: Blob, defaultName: string): Promise<boolean> {
  const path = await saveDialog({
    defaultPath: defaultName,
    filters: [{ name: i18n.t("exportImage.pngImageFilter"), extensions: ["png"] }],
  });
  if (path === null) return false;
  await writeFile(path, file);
  return true;
}

export interface NamedFile {
  file: Blob;
  name: string;
}

// Writes every file into the chosen folder under its name, all at once. False when the picker
// was cancelled.
export async function export_files_to_folder(files: readonly NamedFile[]): Promise<boolean> {
  const folder = await openDialog({ directory: true, multiple: false });
  if (folder === null) return false;
  await Promise.all(files.map(async ({ file, name }) => writeFile(await join(folder, name), file)));
  return true;
}

// The size an image of width × height takes with its long edge limited to maxLongEdge; never
// larger than it is.
export function downscaled_size(width: number, height: number, maxLongEdge: number): { width: number; height: number } {
  const scale = Math.min(1, maxLongEdge / Math.max(width, height));
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

// Re-encodes the image as PNG with its long edge at most maxLongEdge (drawn with the canvas's
// default smoothing), under the same name.
export async function downscale_png(file: File, maxLongEdge: number): Promise<File> {
  const bitmap = await createImageBitmap(file);
  try {
    const { width, height } = downscaled_size(bitmap.width, bitmap.height, maxLongEdge);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Canvas 2D context unavailable");
    context.drawImage(bitmap, 0, 0, width, height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("PNG encode failed");
    return new File([blob], file.name, { type: "image/png" });
  } finally {
    bitmap.close();
  }
}
