// The key-value store plugin for tests: store files live in memory. `disk` is what the files
// hold as of their last save; a load reads from it, so a page loaded anew (a restart) sees
// only what was saved.

import type { InvokeArgs } from "@/platform/transport";

// How a test answers a command: the fake transport's handlers and the store plugin's.
export type FakeHandler = (args: InvokeArgs | undefined) => unknown | Promise<unknown>;

export type StoreFileContents = Record<string, unknown>;

export interface FakeStorePlugin {
  handlers: Record<string, FakeHandler>;
  disk: Map<string, StoreFileContents>;
  // Every command in order, with the file it addressed.
  log: { cmd: string; file: string; key?: string }[];
  savesOf(file: string): number;
  // The parsed record a persisted store keeps under `key`, as saved.
  savedRecord(file: string, key: string): { state: Record<string, unknown>; version: number } | undefined;
  // The next `count` loads of `file` fail.
  failLoads(file: string, count: number): void;
}

export function createFakeStorePlugin(files: Record<string, StoreFileContents> = {}): FakeStorePlugin {
  const disk = new Map(Object.entries(files).map(([file, contents]) => [file, { ...contents }]));
  const open = new Map<number, { file: string; entries: Map<string, unknown> }>();
  const failing = new Map<string, number>();
  const log: FakeStorePlugin["log"] = [];
  let nextRid = 1;
  let copies = 0;

  const resource = (args: unknown) => {
    const { rid } = args as { rid: number };
    const store = open.get(rid);
    if (!store) throw `unknown store resource ${rid}`;
    return store;
  };

  const handlers: Record<string, FakeHandler> = {
    "plugin:store|load": (args) => {
      const { path } = args as { path: string };
      log.push({ cmd: "load", file: path });
      const failures = failing.get(path) ?? 0;
      if (failures > 0) {
        failing.set(path, failures - 1);
        throw `failed to load store ${path}`;
      }
      const rid = nextRid++;
      open.set(rid, { file: path, entries: new Map(Object.entries(disk.get(path) ?? {})) });
      return rid;
    },
    "plugin:store|get": (args) => {
      const store = resource(args);
      const { key } = args as { key: string };
      log.push({ cmd: "get", file: store.file, key });
      return store.entries.has(key) ? [store.entries.get(key), true] : [null, false];
    },
    "plugin:store|set": (args) => {
      const store = resource(args);
      const { key, value } = args as { key: string; value: unknown };
      log.push({ cmd: "set", file: store.file, key });
      store.entries.set(key, value);
      return null;
    },
    "plugin:store|delete": (args) => {
      const store = resource(args);
      const { key } = args as { key: string };
      log.push({ cmd: "delete", file: store.file, key });
      return store.entries.delete(key);
    },
    "plugin:store|save": (args) => {
      const store = resource(args);
      log.push({ cmd: "save", file: store.file });
      disk.set(store.file, Object.fromEntries(store.entries));
      return null;
    },
    // The copy lands on the disk beside the file, as it stands there (or from the map when the
    // file was never saved).
    "plugin:store|keep_aside": (args) => {
      const store = resource(args);
      log.push({ cmd: "keep_aside", file: store.file });
      const copy = `${store.file}.corrupt-${++copies}`;
      disk.set(copy, { ...(disk.get(store.file) ?? Object.fromEntries(store.entries)) });
      return `/data/${copy}`;
    },
  };

  return {
    handlers,
    disk,
    log,
    savesOf: (file) => log.filter((entry) => entry.cmd === "save" && entry.file === file).length,
    savedRecord(file, key) {
      const text = disk.get(file)?.[key];
      return typeof text === "string" ? JSON.parse(text) : undefined;
    },
    failLoads: (file, count) => failing.set(file, count),
  };
}

// The store every fake transport answers with unless a test brings its own: tests that do not
// look at store files still get working persisted stores.
export const defaultFakeStorePlugin = createFakeStorePlugin();
