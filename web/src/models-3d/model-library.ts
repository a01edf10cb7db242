// The 3D model library as the interface sees it: GLB entries with a metadata record and a
// thumbnail. Inside the program an entry is three files in the library folder, written
// through the file-system plugin (each write lands under a ".part" name first and is then
// renamed onto its target, so a reader never sees half a file); in a plain browser the same
// functions keep records in IndexedDB. The native side owns the folder's rules (default
// place, checks, migration); the folder functions here forward its commands with the
// settings. Every change raises "korvane:model-library-changed".

import { assetUrl } from "@/platform/asset";
import {
  type ModelLibrarySummary,
  get_default_model_library_directory,
  inspect_model_library_migration,
  migrate_model_library,
  validate_model_library,
} from "@/platform/commands";
import { saveDialog } from "@/platform/dialog";
import * as fs from "@/platform/fs";
import { isNativeShell } from "@/platform/native-shell";
import { join, resolveDirectory } from "@/platform/path";
import { useSettingsStore } from "@/state/settings-store";
import { MAX_MODEL_BYTES, ModelLibraryError, validate_glb } from "./glb";
import * as idb from "./library-idb";
import { check_library_id, display_name, is_valid_library_id, library_id, name_of, saved_at_of } from "./library-ids";
import type { LibraryModel, LibraryModelMetadata } from "./library-records";

export type { LibraryModel, LibraryModelMetadata, ModelStats } from "./library-records";

export const MODEL_LIBRARY_CHANGED_EVENT = "korvane:model-library-changed";

export function notify_model_library_changed(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(MODEL_LIBRARY_CHANGED_EVENT));
}

// ---- Native folder --------------------------------------------------------------------

// The configured folder, or the local-data folder's "models-3d" (where the native side puts
// its default). Not canonicalised.
export async function library_root(): Promise<string> {
  const configured = useSettingsStore.getState().modelLibraryFolder?.trim();
  if (configured) return configured;
  return join(await resolveDirectory("AppLocalData"), "models-3d");
}

async function writeViaPart(target: string, bytes: Uint8Array): Promise<void> {
  const part = `${target}.part`;
  await fs.writeFile(part, bytes);
  await fs.rename(part, target);
}

async function writeCompanion(entry: LibraryModel, folder: "metadata" | "thumbnails", bytes: Uint8Array) {
  const root = await library_root();
  const dir = await join(root, folder);
  await fs.mkdir(dir, { recursive: true });
  await writeViaPart(await join(dir, companionName(entry.id, folder)), bytes);
}

function companionName(id: string, folder: "metadata" | "thumbnails"): string {
  return folder === "metadata" ? `${id}.json` : `${id}.webp`;
}

async function listNative(): Promise<LibraryModel[]> {
  const root = await library_root();
  const thumbnails = await join(root, "thumbnails");
  const metadataDir = await join(root, "metadata");
  await fs.mkdir(root, { recursive: true });
  await fs.mkdir(thumbnails, { recursive: true });
  await fs.mkdir(metadataDir, { recursive: true });
  const entries = (await fs.readDir(root)).filter((e) => e.isFile && is_valid_library_id(e.name));
  const listed = await Promise.all(
    entries.map(async ({ name: id }): Promise<LibraryModel | null> => {
      let size: number;
      try {
        size = (await fs.stat(await join(root, id))).size;
      } catch {
        // Removed since the folder was read (a delete elsewhere): the others still list.
        return null;
      }
      const model: LibraryModel = { id, name: name_of(id), size, savedAt: saved_at_of(id) };
      const thumbnailPath = await join(thumbnails, companionName(id, "thumbnails"));
      try {
        const info = await fs.stat(thumbnailPath);
        model.thumbnailUrl = `${await assetUrl(thumbnailPath)}?v=${info.mtime ?? info.size}`;
      } catch {
        // No thumbnail yet.
      }
      try {
        const text = new TextDecoder().decode(await fs.readFile(await join(metadataDir, companionName(id, "metadata"))));
        const parsed: unknown = JSON.parse(text);
        if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
          model.metadata = parsed as LibraryModelMetadata;
        }
      } catch {
        // Missing or broken record: listed without metadata.
      }
      return model;
    }),
  );
  return listed.filter((m): m is LibraryModel => m !== null);
}

// ---- The functions the views use --------------------------------------------------------

export async function list_library_models(): Promise<LibraryModel[]> {
  const models = isNativeShell() ? await listNative() : await idb.listRecords();
  return models.sort((a, b) => b.savedAt - a.savedAt);
}

export async function save_library_model(
  fileName: string,
  bytes: Uint8Array,
  metadata?: LibraryModelMetadata,
): Promise<LibraryModel> {
  validate_glb(bytes);
  const now = Date.now();
  const name = display_name(fileName);
  const id = library_id(now, crypto.randomUUID(), name);
  const given = metadata ?? { source: "imported" };
  const record: LibraryModel = {
    id,
    name,
    size: bytes.byteLength,
    savedAt: now,
    metadata: { ...given, createdAt: given.createdAt ? given.createdAt : now },
  };
  if (isNativeShell()) {
    const root = await library_root();
    await fs.mkdir(root, { recursive: true });
    await fs.mkdir(await join(root, "metadata"), { recursive: true });
    await writeViaPart(await join(root, id), bytes);
    await write_library_metadata(record, record.metadata as LibraryModelMetadata);
  } else {
    await idb.putRecord(record, bytes);
  }
  notify_model_library_changed();
  return record;
}

export async function write_library_metadata(entry: LibraryModel, metadata: LibraryModelMetadata): Promise<void> {
  check_library_id(entry.id);
  if (isNativeShell()) {
    await writeCompanion(entry, "metadata", new Uint8Array(new TextEncoder().encode(JSON.stringify(metadata))));
  } else {
    await idb.updateRecord(entry.id, { metadata });
  }
  notify_model_library_changed();
}

export async function write_library_thumbnail(entry: LibraryModel, webpBytes: Uint8Array): Promise<void> {
  check_library_id(entry.id);
  if (isNativeShell()) {
    await writeCompanion(entry, "thumbnails", webpBytes);
  } else {
    await idb.updateRecord(entry.id, { thumbnail: new Blob([webpBytes.slice()], { type: "image/webp" }) });
  }
  notify_model_library_changed();
}

export async function load_library_model(entry: Pick<LibraryModel, "id">): Promise<Uint8Array> {
  check_library_id(entry.id);
  let bytes: Uint8Array;
  if (isNativeShell()) {
    const path = await join(await library_root(), entry.id);
    if ((await fs.stat(path)).size > MAX_MODEL_BYTES) throw new ModelLibraryError("tooLarge");
    bytes = await fs.readFile(path);
  } else {
    bytes = await idb.readModelBytes(entry.id);
  }
  validate_glb(bytes);
  return bytes;
}

export async function delete_library_model(entry: Pick<LibraryModel, "id">): Promise<void> {
  check_library_id(entry.id);
  if (isNativeShell()) {
    const root = await library_root();
    const targets = [
      await join(root, entry.id),
      await join(root, "thumbnails", companionName(entry.id, "thumbnails")),
      await join(root, "metadata", companionName(entry.id, "metadata")),
    ];
    for (const target of targets) {
      // A missing thumbnail or record is no error.
      await fs.remove(target).catch(() => undefined);
    }
  } else {
    await idb.deleteRecord(entry.id);
  }
  notify_model_library_changed();
}

// ---- The folder commands ----------------------------------------------------------------

// The folder commands fail with fixed English sentences, some followed by the system's reason
// or a path. Each sentence has its catalogue text; what follows it stays as it came.
const LIBRARY_SENTENCES: ReadonlyMap<string, string> = new Map([
  ["Select an absolute model library folder", "notAbsolute"],
  ["The 3D model library must be separate from the Gallery folder", "insideGallery"],
  ["Choose a folder outside the current 3D model library", "insideCurrent"],
  ["Model library unavailable", "unavailable"],
  ["Copied model library file failed verification", "copyUnverified"],
]);
const LIBRARY_SENTENCE_STARTS: readonly (readonly [start: string, key: string])[] = [
  ["Model library is not writable: ", "notWritable"],
  ["Cannot resolve Gallery folder: ", "galleryUnresolved"],
  ["Cannot create model library: ", "notCreated"],
  ["Cannot resolve model library: ", "unresolved"],
  ["Cannot copy model library file: ", "copyFailed"],
  ["A different file already exists at ", "fileExists"],
];

// The catalogue text of a folder command's failure, or null for any other error. `t` looks up
// keys of the common namespace.
export function library_error_text(error: unknown, t: (key: string, values?: { detail: string }) => string): string | null {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const key = LIBRARY_SENTENCES.get(text);
  if (key !== undefined) return t(`threeD.libraryErrors.${key}`);
  for (const [start, withDetail] of LIBRARY_SENTENCE_STARTS) {
    if (text.startsWith(start) && text.length > start.length) {
      return t(`threeD.libraryErrors.${withDetail}`, { detail: text.slice(start.length) });
    }
  }
  return null;
}

export async function validate_library_folder(galleryFolder?: string | null): Promise<string> {
  if (!isNativeShell()) return "browser";
  const settings = useSettingsStore.getState();
  const answer = await validate_model_library({
    configured: settings.modelLibraryFolder,
    galleryFolder: galleryFolder ?? settings.galleryFolder,
  });
  return answer.path;
}

function moveArgs(destination: string | null) {
  const settings = useSettingsStore.getState();
  return { current: settings.modelLibraryFolder, destination, galleryFolder: settings.galleryFolder };
}

export function inspect_library_migration(destination: string | null): Promise<ModelLibrarySummary> {
  return inspect_model_library_migration(moveArgs(destination));
}

export async function migrate_library(destination: string | null): Promise<ModelLibrarySummary> {
  const summary = await migrate_model_library(moveArgs(destination));
  notify_model_library_changed();
  return summary;
}

export async function default_library_folder(): Promise<string> {
  return isNativeShell() ? get_default_model_library_directory() : "IndexedDB";
}

// ---- Export -------------------------------------------------------------------------------

const BROWSER_TYPES: Record<string, string> = { glb: "model/gltf-binary", zip: "application/zip" };

// True when the bytes were written; false when the user cancelled the save dialog.
export async function export_model_file(defaultName: string, bytes: Uint8Array, extension: string): Promise<boolean> {
  if (isNativeShell()) {
    const path = await saveDialog({
      defaultPath: defaultName,
      filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
    });
    if (!path) return false;
    await fs.writeFile(path, bytes);
    return true;
  }
  const type = BROWSER_TYPES[extension] ?? "image/png";
  const url = URL.createObjectURL(new Blob([bytes.slice()], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = defaultName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
  return true;
}
