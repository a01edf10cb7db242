// The store files of the key-value store plugin. Each persisted store keeps one key in one
// of these files; its value is the JSON text of the store's record.

import { useEffect } from "react";
import { report_client_error } from "@/lib/client-log";
import { type StoreRid, storeDelete, storeGet, storeKeepAside, storeLoad, storeSave, storeSet } from "@/platform/store";

export interface StoreFileStorage {
  // The value stored under the key (a record's text, unless the file was damaged), or null
  // when the file has no such key.
  getItem(key: string): Promise<unknown>;
  // Each write is saved at once, with its own save request.
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  // Keeps a copy of the file as it stands beside it; answers the copy's path.
  keepAside(): Promise<string>;
}

// One load per file and page, shared by every caller, also by callers that arrive while it
// runs. A failed load is reported and dropped, so the next operation on the file tries again.
const loads = new Map<string, Promise<StoreRid>>();

function loadFile(file: string): Promise<StoreRid> {
  const cached = loads.get(file);
  if (cached) return cached;
  const load = storeLoad(file);
  loads.set(file, load);
  load.catch((error: unknown) => {
    if (loads.get(file) === load) loads.delete(file);
    console.error(`Failed to load store file ${file}`, error);
    report_client_error(`store file ${file}`, error);
  });
  return load;
}

export function createStoreFileStorage(file: string): StoreFileStorage {
  return {
    async getItem(key) {
      const [value, exists] = await storeGet(await loadFile(file), key);
      return exists ? value : null;
    },
    async setItem(key, value) {
      const rid = await loadFile(file);
      await storeSet(rid, key, value);
      await storeSave(rid);
    },
    async removeItem(key) {
      const rid = await loadFile(file);
      await storeDelete(rid, key);
      await storeSave(rid);
    },
    async keepAside() {
      return storeKeepAside(await loadFile(file));
    },
  };
}

export const settingsFileStorage = createStoreFileStorage("settings.json");

// Keys an older edition kept in the settings file; their contents are not carried over.
export const LEGACY_SETTINGS_KEYS = ["pelandor-app-lock", "pelandor-generation-defaults", "pelandor-settings"] as const;

export async function removeLegacyStoreKeys(): Promise<void> {
  try {
    await Promise.all(LEGACY_SETTINGS_KEYS.map((key) => settingsFileStorage.removeItem(key)));
  } catch (error) {
    console.error("Failed to clean up legacy settings keys", error);
  }
}

// Once per page load, also when the root mounts twice.
let legacyCleanupStarted = false;

export function useLegacyStoreCleanup(): void {
  useEffect(() => {
    if (legacyCleanupStarted) return;
    legacyCleanupStarted = true;
    void removeLegacyStoreKeys();
  }, []);
}
