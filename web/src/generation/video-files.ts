// Video files on disk for the video edit and upscale views, and the provider's file written
// where the native extension commands can read it.

import { openDialog } from "@/platform/dialog";
import * as fs from "@/platform/fs";
import { join, resolveDirectory } from "@/platform/path";

export const VIDEO_FILE_EXTENSIONS = [
  "mp4", "m4v", "mov", "avi", "wmv", "asf", "mkv", "webm", "mpg", "mpeg", "m2v", "ts", "m2ts", "mts", "3gp", "3g2",
] as const;

export interface VideoFileInfo {
  path: string;
  name: string;
  bytes: number;
}

// The last component after "/" or "\"; "video.mp4" for a path that ends in a separator.
export function video_file_name(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  return name === "" ? "video.mp4" : name;
}

export async function describe_video_file(path: string): Promise<VideoFileInfo> {
  const info = await fs.stat(path);
  return { path, name: video_file_name(path), bytes: info.size };
}

export async function pick_video_file(videoFilterLabel: string, allFilesLabel: string): Promise<VideoFileInfo | null> {
  const path = await openDialog({
    multiple: false,
    directory: false,
    filters: [
      { name: videoFilterLabel, extensions: [...VIDEO_FILE_EXTENSIONS] },
      { name: allFilesLabel, extensions: ["*"] },
    ],
  });
  return path === null ? null : describe_video_file(path);
}

export async function read_video_file(path: string): Promise<File> {
  const bytes = await fs.readFile(path);
  return new File([bytes as Uint8Array<ArrayBuffer>], video_file_name(path), { type: "video/mp4" });
}

// "korvane-edit-<uuid>.mp4" in the process's private temporary folder.
export async function write_provider_result_temp(file: Blob): Promise<string> {
  const folder = await resolveDirectory("Temp");
  const path = await join(folder, `korvane-edit-${crypto.randomUUID()}.mp4`);
  await fs.writeFile(path, file);
  return path;
}
