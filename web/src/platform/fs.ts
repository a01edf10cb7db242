// File-system plugin. A path is absolute, or relative to `options.baseDir`. File contents
// travel as Base64 text (see base64.ts).

import { type BinaryInput, base64ToBytes, bytesToBase64, toBytes } from "./base64";
import type { BaseDirectory } from "./path";
import { invoke } from "./transport";

export interface FsOptions {
  baseDir?: BaseDirectory;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  // Milliseconds since the epoch, null where the system does not say.
  mtime: number | null;
}

export function exists(path: string, options?: FsOptions): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path, options });
}

export function mkdir(path: string, options?: FsOptions & { recursive?: boolean }): Promise<void> {
  return invoke<void>("plugin:fs|mkdir", { path, options });
}

export function readDir(path: string, options?: FsOptions): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", { path, options });
}

export async function readFile(path: string, options?: FsOptions): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>("plugin:fs|read_file", { path, options }));
}

export async function writeFile(path: string, data: BinaryInput, options?: FsOptions): Promise<void> {
  const bytes = await toBytes(data);
  await invoke<void>("plugin:fs|write_file", { path, data: bytesToBase64(bytes), options });
}

export function remove(path: string, options?: FsOptions & { recursive?: boolean }): Promise<void> {
  return invoke<void>("plugin:fs|remove", { path, options });
}

export function rename(
  oldPath: string,
  newPath: string,
  options?: { oldPathBaseDir?: BaseDirectory; newPathBaseDir?: BaseDirectory },
): Promise<void> {
  return invoke<void>("plugin:fs|rename", { oldPath, newPath, options });
}

export function stat(path: string, options?: FsOptions): Promise<FileInfo> {
  return invoke<FileInfo>("plugin:fs|stat", { path, options });
}
