// The 3D model library of a plain browser: IndexedDB "korvane-models-3d", version 1, one
// object store "models" keyed by `id`. Every operation opens the database, runs one
// transaction and closes it when the transaction has completed.

import { toBytes } from "@/platform/base64";
import type { LibraryModel, LibraryModelMetadata } from "./library-records";

const DB_NAME = "korvane-models-3d";
const STORE = "models";

interface ModelRecord {
  id: string;
  name: string;
  size: number;
  savedAt: number;
  metadata?: LibraryModelMetadata;
  file?: Blob;
  // Records written before models were kept as Blobs.
  bytes?: Uint8Array | ArrayBuffer;
  thumbnail?: Blob;
}

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => {
      request.result.createObjectStore(STORE, { keyPath: "id" });
    };
    request.onblocked = () => reject(new Error("Model library blocked"));
    request.onerror = () => reject(request.error);
    request.onsuccess = () => resolve(request.result);
  });
}

// Runs `work` in one transaction; resolves with what it left in `result` once the
// transaction has completed.
async function transaction<T>(
  mode: IDBTransactionMode,
  work: (store: IDBObjectStore, done: (value: T) => void) => void,
): Promise<T> {
  const db = await openDatabase();
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(STORE, mode);
      let result: T | undefined;
      tx.oncomplete = () => resolve(result as T);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error("Model library transaction aborted"));
      work(tx.objectStore(STORE), (value) => {
        result = value;
      });
    });
  } finally {
    db.close();
  }
}

function request<T>(req: IDBRequest<T>, onValue: (value: T) => void): void {
  req.onsuccess = () => onValue(req.result);
}

export async function listRecords(): Promise<LibraryModel[]> {
  const records = await transaction<ModelRecord[]>("readonly", (store, done) =>
    request(store.getAll() as IDBRequest<ModelRecord[]>, done),
  );
  return records.map((record) => {
    const model: LibraryModel = { id: record.id, name: record.name, size: record.size, savedAt: record.savedAt };
    if (record.metadata) model.metadata = record.metadata;
    if (record.thumbnail) model.thumbnailUrl = URL.createObjectURL(record.thumbnail);
    return model;
  });
}

export async function putRecord(model: LibraryModel, bytes: Uint8Array): Promise<void> {
  const record: ModelRecord = { ...model, file: new Blob([bytes.slice()], { type: "model/gltf-binary" }) };
  await transaction<void>("readwrite", (store) => {
    store.put(record);
  });
}

// Replaces fields of an existing record; a missing record stays missing.
export async function updateRecord(id: string, fields: Partial<Pick<ModelRecord, "metadata" | "thumbnail">>) {
  await transaction<void>("readwrite", (store) => {
    request(store.get(id) as IDBRequest<ModelRecord | undefined>, (record) => {
      if (record) store.put({ ...record, ...fields });
    });
  });
}

export async function readModelBytes(id: string): Promise<Uint8Array> {
  const record = await transaction<ModelRecord | undefined>("readonly", (store, done) =>
    request(store.get(id) as IDBRequest<ModelRecord | undefined>, done),
  );
  if (!record) throw new Error("Model missing");
  if (record.file) return toBytes(record.file);
  if (record.bytes) return toBytes(record.bytes instanceof Uint8Array ? record.bytes : new Uint8Array(record.bytes));
  throw new Error("Model missing");
}

export async function deleteRecord(id: string): Promise<void> {
  await transaction<void>("readwrite", (store) => {
    store.delete(id);
  });
}
