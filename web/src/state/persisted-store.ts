// Stores that survive a restart: zustand's persist middleware over a store file. Each store
// is one key of its file holding the JSON text of `{ state, version }`; every setter call
// rewrites and saves that record.
//
// Three things are added to the middleware. Writes are held until the store has read its file:
// otherwise a change made before the read would save the defaults over the stored record.
// Held changes are applied again on top of the stored state once it is in, then written. A
// read that fails is reported and tried again on the store's next change, so one failed
// load does not leave the store unloaded for the rest of the page. And a record that cannot
// be read (cut off, not a string, not a record) is not simply replaced by the defaults: a copy
// of its file is kept first, and the shell says so.

import { type Mutate, type StateCreator, type StoreApi, type UseBoundStore, create } from "zustand";
import { type PersistStorage, type StorageValue, persist } from "zustand/middleware";
import { report_client_error } from "@/lib/client-log";
import { useKeptRecordsStore } from "./kept-records-store";
import type { StoreFileStorage } from "./store-files";

export interface PersistedStoreOptions<S, P> {
  name: string;
  storage: StoreFileStorage;
  // 0 unless given.
  version?: number;
  // The fields written; all of the state when absent.
  partialize?: (state: S) => P;
  migrate?: (persistedState: unknown, version: number) => P;
  // Stored fields over the current ones, member by member, when absent.
  merge?: (persistedState: unknown, currentState: S) => S;
}

export type PersistedStore<S, P> = UseBoundStore<Mutate<StoreApi<S>, [["zustand/persist", P]]>>;

// Every member of the state that is not a function: the selection of stores that write
// every data field.
export function dataFields<S extends object>(state: S): Partial<S> {
  return Object.fromEntries(Object.entries(state).filter(([, value]) => typeof value !== "function")) as Partial<S>;
}

function report(message: string, context: string, error: unknown): void {
  console.error(message, error);
  report_client_error(context, error);
}

type SetArgs = [partial: unknown, replace?: boolean];

// The record in a stored value: the JSON text of an object whose `state` is an object.
function readRecord<P>(stored: unknown): StorageValue<P> | undefined {
  if (typeof stored !== "string") return undefined;
  let record: unknown;
  try {
    record = JSON.parse(stored);
  } catch {
    return undefined;
  }
  const isObject = (value: unknown) => typeof value === "object" && value !== null && !Array.isArray(value);
  if (!isObject(record) || !isObject((record as { state?: unknown }).state)) return undefined;
  return record as StorageValue<P>;
}

export function createPersistedStore<S, P = S>(
  initializer: StateCreator<S, [["zustand/persist", unknown]], []>,
  options: PersistedStoreOptions<S, P>,
): PersistedStore<S, P> {
  const { name, storage } = options;
  let loaded = false;
  let readFailed = false;
  let held: SetArgs[] = [];

  const records: PersistStorage<P> = {
    async getItem(key) {
      const stored = await storage.getItem(key);
      if (stored === null) return null;
      const record = readRecord<P>(stored);
      if (record) return record;
      // The store's writes wait for this read, so the copy is kept before the next change
      // replaces the record. A copy that cannot be kept fails the read: the store then writes
      // nothing and tries again on its next change.
      const copy = await storage.keepAside();
      report(`The stored record of ${name} cannot be read; using the defaults`, `store ${name}`, `kept ${copy}`);
      useKeptRecordsStore.getState().add({ store: name, copy });
      return null;
    },
    async setItem(key, value) {
      if (!loaded) return;
      try {
        await storage.setItem(key, JSON.stringify(value));
      } catch (error) {
        report(`Failed to save ${name}`, `store ${name}`, error);
      }
    },
    removeItem: (key) => storage.removeItem(key),
  };

  const merge = options.merge ?? ((stored: unknown, current: S) => ({ ...current, ...(stored as Partial<S>) }));

  const gated: StateCreator<S, [["zustand/persist", unknown]], []> = (set, get, api) => {
    const hold = (args: SetArgs) => {
      if (loaded) return;
      held.push(args);
      if (readFailed) {
        readFailed = false;
        void api.persist.rehydrate();
      }
    };
    const persistSetState = api.setState as (...args: SetArgs) => void;
    api.setState = ((...args: SetArgs) => {
      hold(args);
      return persistSetState(...args);
    }) as typeof api.setState;
    const gatedSet = ((...args: SetArgs) => {
      hold(args);
      return (set as (...a: SetArgs) => unknown)(...args);
    }) as typeof set;
    return initializer(gatedSet, get, api);
  };

  const store: PersistedStore<S, P> = create<S>()(
    persist<S, [], [], P>(gated, {
      name,
      storage: records,
      version: options.version ?? 0,
      ...(options.partialize ? { partialize: options.partialize } : {}),
      ...(options.migrate ? { migrate: options.migrate } : {}),
      merge: (stored, current) => {
        const merged = merge(stored, current);
        // From here on the store's record reflects the file: writes may go out (the
        // write-back of a migrated record among them).
        loaded = true;
        return merged;
      },
      onRehydrateStorage: () => (state, error) => {
        if (state === undefined) {
          readFailed = true;
          report(`Failed to read ${name} from its store file`, `store ${name}`, error);
          return;
        }
        const pending = held;
        held = [];
        for (const args of pending) (store.setState as (...a: SetArgs) => void)(...args);
      },
    }),
  );
  return store;
}
