// Folders and path arithmetic of the path plugin. Base folders are named by text.

import { invoke } from "./transport";

export type BaseDirectory =
  | "AppData"
  | "AppLocalData"
  | "AppCache"
  | "AppLog"
  | "Temp"
  | "Picture"
  | "Video"
  | "Document"
  | "Download"
  | "Home";

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory, path });
}

export function join(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|join", { paths });
}

export function dirname(path: string): Promise<string> {
  return invoke<string>("plugin:path|dirname", { path });
}
