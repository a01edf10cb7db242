// Bytes cross the command boundary as standard Base64 text inside the JSON arguments and
// answers, the same form the program's own image commands use. The transport decides how a
// large JSON payload travels; the page never hands it a Blob, File or FormData.

const CHUNK = 0x8000;

// The bytes become one binary string, `slice` bytes at a time, which is encoded once: a slice
// encoded on its own would put padding in the middle whenever `slice` is not a multiple of 3.
export function bytesToBase64(bytes: Uint8Array, slice = CHUNK): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export type BinaryInput = Uint8Array | ArrayBuffer | Blob;

export async function toBytes(input: BinaryInput): Promise<Uint8Array> {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  return new Uint8Array(await input.arrayBuffer());
}
