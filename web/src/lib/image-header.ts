// An image's width and height read from its file's header, without decoding the pixels: a
// 20000 × 20000 PNG takes seconds and gigabytes to decode, its header a few bytes. PNG, JPEG,
// WebP, GIF and BMP; null for anything else (or a header that does not parse), which the
// caller answers by decoding. The size is as stored: a JPEG's EXIF rotation is not applied.

export interface StoredSize {
  width: number;
  height: number;
}

type Read = (offset: number, length: number) => Promise<Uint8Array>;

// Enough for every fixed-place header below.
const HEAD = 32;

const ascii = (bytes: Uint8Array, at: number, text: string) =>
  bytes.length >= at + text.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
const be16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const le16 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);
const le24 = (b: Uint8Array, at: number) => le16(b, at) | (b[at + 2]! << 16);
const be32 = (b: Uint8Array, at: number) => ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const le32 = (b: Uint8Array, at: number) => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;

function pngSize(b: Uint8Array): StoredSize | null {
  if (b.length < 24 || !ascii(b, 1, "PNG\r\n\x1a\n") || b[0] !== 0x89 || !ascii(b, 12, "IHDR")) return null;
  return { width: be32(b, 16), height: be32(b, 20) };
}

function gifSize(b: Uint8Array): StoredSize | null {
  if (b.length < 10 || !(ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a"))) return null;
  return { width: le16(b, 6), height: le16(b, 8) };
}

function bmpSize(b: Uint8Array): StoredSize | null {
  if (b.length < 26 || !ascii(b, 0, "BM")) return null;
  const infoSize = le32(b, 14);
  if (infoSize === 12) return { width: le16(b, 18), height: le16(b, 20) };
  if (infoSize < 40) return null;
  // A negative height is a top-down bitmap.
  return { width: Math.abs(le32(b, 18) | 0), height: Math.abs(le32(b, 22) | 0) };
}

function webpSize(b: Uint8Array): StoredSize | null {
  if (b.length < 30 || !ascii(b, 0, "RIFF") || !ascii(b, 8, "WEBP")) return null;
  if (ascii(b, 12, "VP8X")) return { width: le24(b, 24) + 1, height: le24(b, 27) + 1 };
  if (ascii(b, 12, "VP8L")) {
    if (b[20] !== 0x2f) return null;
    const bits = le32(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (ascii(b, 12, "VP8 ")) {
    if (b[23] !== 0x9d || b[24] !== 0x01 || b[25] !== 0x2a) return null;
    return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff };
  }
  return null;
}

// Start-of-frame markers: C0 to CF but DHT (C4), JPG (C8) and DAC (CC).
const isFrameStart = (marker: number) => marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

// Walks the segments up to the first start of frame, reading only their markers and lengths:
// metadata segments (EXIF, ICC profiles) before it are skipped, not read.
async function jpegSize(head: Uint8Array, read: Read, size: number): Promise<StoredSize | null> {
  if (head[0] !== 0xff || head[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= size) {
    const mark = await read(at, 9);
    if (mark[0] !== 0xff) return null;
    const marker = mark[1]!;
    // Fill bytes, and markers without a length.
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += 2;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    if (isFrameStart(marker)) return mark.length < 9 ? null : { width: be16(mark, 7), height: be16(mark, 5) };
    const length = be16(mark, 2);
    if (length < 2) return null;
    at += 2 + length;
  }
  return null;
}

// The stored size of the image in `blob`, read from its header; null when its type is none of
// the five or its header does not parse.
export async function read_stored_size(blob: Blob): Promise<StoredSize | null> {
  const read: Read = async (offset, length) => new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
  const head = await read(0, HEAD);
  return pngSize(head) ?? gifSize(head) ?? bmpSize(head) ?? webpSize(head) ?? (await jpegSize(head, read, blob.size));
}
