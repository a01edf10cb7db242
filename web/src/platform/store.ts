// Key-value store files of the store plugin. A file is loaded once into a resource id that
// every later command names; `save` writes the file.

import { invoke } from "./transport";

export type StoreRid = number;

export function storeLoad(path: string, options?: Record<string, unknown>): Promise<StoreRid> {
  return invoke<StoreRid>("plugin:store|load", { path, options });
}

// The value and whether the key exists (a stored null is told apart from an absent key).
export function storeGet<T = unknown>(rid: StoreRid, key: string): Promise<[T | null, boolean]> {
  return invoke<[T | null, boolean]>("plugin:store|get", { rid, key });
}

export function storeSet(rid: StoreRid, key: string, value: unknown): Promise<void> {
  return invoke<void>("plugin:store|set", { rid, key, value });
}

// Whether the key was present.
export function storeDelete(rid: StoreRid, key: string): Promise<boolean> {
  return invoke<boolean>("plugin:store|delete", { rid, key });
}

// Copies the file as it stands beside it ("<name>.corrupt-<ms>"), before a record in it that
// cannot be read is replaced; answers the copy's path.
export function storeKeepAside(rid: StoreRid): Promise<string> {
  return invoke<string>("plugin:store|keep_aside", { rid });
}

export function storeSave(rid: StoreRid): Promise<void> {
  return invoke<void>("plugin:store|save", { rid });
}
