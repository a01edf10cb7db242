// Checking a GLB file before anything stores or parses it: the binary glTF 2.0 container with
// a JSON first chunk, every buffer and image embedded, and no compression extension this
// program cannot decode.

export type ModelLibraryErrorCode = "tooLarge" | "invalid" | "external" | "compression";

// The message and the code are the same text; the 3D view shows its translation.
export class ModelLibraryError extends Error {
  readonly code: ModelLibraryErrorCode;
  constructor(code: ModelLibraryErrorCode) {
    super(code);
    this.name = "ModelLibraryError";
    this.code = code;
  }
}

export const MAX_MODEL_BYTES = 134_217_728;

const MAGIC_GLTF = 0x46546c67;
const CHUNK_JSON = 0x4e4f534a;
const COMPRESSION_EXTENSIONS = ["KHR_draco_mesh_compression", "KHR_texture_basisu"];

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function parseJsonChunk(bytes: Uint8Array, start: number, length: number): unknown {
  try {
    return JSON.parse(strictUtf8.decode(bytes.subarray(start, start + length)));
  } catch {
    throw new ModelLibraryError("invalid");
  }
}

function checkResources(json: Record<string, unknown>, key: "buffers" | "images"): void {
  const list = json[key];
  if (list === undefined) return;
  if (!Array.isArray(list)) throw new ModelLibraryError("invalid");
  for (const item of list as unknown[]) {
    if (!item) throw new ModelLibraryError("external");
    if (typeof item === "object" && "uri" in item) {
      const uri = (item as { uri: unknown }).uri;
      if (typeof uri !== "string" || !uri.startsWith("data:")) throw new ModelLibraryError("external");
    }
  }
}

// Throws ModelLibraryError with the first rule the bytes break.
export function validate_glb(bytes: Uint8Array): void {
  if (bytes.byteLength > MAX_MODEL_BYTES) throw new ModelLibraryError("tooLarge");
  if (bytes.byteLength < 20) throw new ModelLibraryError("invalid");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== MAGIC_GLTF || view.getUint32(4, true) !== 2) throw new ModelLibraryError("invalid");
  if (view.getUint32(8, true) !== bytes.byteLength) throw new ModelLibraryError("invalid");

  let json: unknown;
  for (let offset = 12; offset < bytes.byteLength; ) {
    if (offset + 8 > bytes.byteLength) throw new ModelLibraryError("invalid");
    const length = view.getUint32(offset, true);
    const type = view.getUint32(offset + 4, true);
    if (length % 4 !== 0 || offset + 8 + length > bytes.byteLength) throw new ModelLibraryError("invalid");
    if (offset === 12) {
      if (type !== CHUNK_JSON) throw new ModelLibraryError("invalid");
      json = parseJsonChunk(bytes, offset + 8, length);
    }
    offset += 8 + length;
  }

  if (typeof json !== "object" || json === null) throw new ModelLibraryError("invalid");
  const root = json as Record<string, unknown>;
  const asset = root.asset;
  if (typeof asset !== "object" || asset === null || (asset as { version?: unknown }).version !== "2.0") {
    throw new ModelLibraryError("invalid");
  }
  checkResources(root, "buffers");
  checkResources(root, "images");
  const used = root.extensionsUsed;
  if (Array.isArray(used) && used.some((name) => COMPRESSION_EXTENSIONS.includes(name as string))) {
    throw new ModelLibraryError("compression");
  }
}

// A file the user chose or dropped: its name must end in ".glb" and its size must fit before
// it is read; the bytes are then checked whole.
export async function read_glb_file(file: File): Promise<Uint8Array> {
  if (!file.name.toLowerCase().endsWith(".glb")) throw new ModelLibraryError("invalid");
  if (file.size > MAX_MODEL_BYTES) throw new ModelLibraryError("tooLarge");
  const bytes = new Uint8Array(await file.arrayBuffer());
  validate_glb(bytes);
  return bytes;
}
