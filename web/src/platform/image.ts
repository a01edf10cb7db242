// WebP encoding. The page's canvas cannot produce WebP here (it silently writes PNG), so the
// RGBA pixels go to the native image helper, which encodes them with libwebp.

import { base64ToBytes, bytesToBase64 } from "./base64";
import { encode_webp } from "./commands";

export interface RgbaImage {
  // width × height × 4 bytes, rows top to bottom, straight (not premultiplied) alpha.
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

// `quality` is 0 to 100 (lossy). Resolves with the WebP file's bytes.
export async function encodeWebp(image: RgbaImage, quality: number): Promise<Uint8Array> {
  const { data, width, height } = image;
  if (data.length !== width * height * 4) {
    throw new Error(`encodeWebp: ${data.length} bytes do not hold ${width}x${height} RGBA pixels`);
  }
  const rgba = bytesToBase64(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  return base64ToBytes(await encode_webp({ width, height, quality, rgba }));
}
