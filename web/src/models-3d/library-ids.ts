// Entry ids and display names of the 3D model library. An id is the save time (13 digits),
// "-", a lower-case UUID, "__" and the display name; it is also the model's file name, so it
// is checked before any path is built from it.

const ID_RULE = /^\d{13}-[0-9a-f-]{36}__[^/\\]+\.glb$/i;

export function is_valid_library_id(id: string): boolean {
  return ID_RULE.test(id);
}

export function check_library_id(id: string): void {
  if (!is_valid_library_id(id)) throw new Error("Invalid library id");
}

export function library_id(savedAt: number, uuid: string, name: string): string {
  return `${String(savedAt).padStart(13, "0")}-${uuid.toLowerCase()}__${name}`;
}

// The first 13 characters are the save time.
export function saved_at_of(id: string): number {
  return Number(id.slice(0, 13));
}

// Everything after the first "__".
export function name_of(id: string): string {
  return id.slice(id.indexOf("__") + 2);
}

const UNSAFE_NAME_CHARS = /[<>:"/\\|?*\u0000-\u001f]/g;

// The display name of a file name, without ".glb": unsafe characters become "_", at most 100
// UTF-16 code units, trimmed, "model" when nothing is left.
export function sanitize_model_name(fileName: string): string {
  const stem = fileName.replace(/\.glb$/i, "").replace(UNSAFE_NAME_CHARS, "_");
  return stem.slice(0, 100).trim() || "model";
}

export function display_name(fileName: string): string {
  return `${sanitize_model_name(fileName)}.glb`;
}
