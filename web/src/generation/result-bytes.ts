// What a downloaded result must be before it is shown or saved: the bytes of the media its
// job makes, whatever its Content-Type said. A gateway's error page answered with a 200, or an
// image cut short on the way, fails as an unreadable result: nothing is saved and the job
// stays recoverable, so a later download of the whole result saves it.

import { UnreadableResultError } from "./errors";

export type ResultKind = "image" | "video" | "audio" | "3d";

// Enough of the start of a file to tell its container.
const HEAD_BYTES = 64;

const ascii = (b: Uint8Array, at: number, length: number) =>
  at + length <= b.length ? String.fromCharCode(...b.subarray(at, at + length)) : "";
const be32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const be16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];

const PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Every chunk lies wholly inside the data, image data comes before it, and IEND closes it.
function png_complete(b: Uint8Array): boolean {
  let sawImageData = false;
  for (let at = 8; at + 12 <= b.length; ) {
    const length = be32(b, at);
    if (length > 0x7fffffff || length > b.length - at - 12) return false;
    const type = ascii(b, at + 4, 4);
    if (type === "IDAT") sawImageData = true;
    if (type === "IEND") return sawImageData;
    at += 12 + length;
  }
  return false;
}

// The marker segments, the entropy-coded data after each scan, and the end-of-image marker.
function jpeg_complete(b: Uint8Array): boolean {
  let at = 2;
  while (at + 1 < b.length) {
    if (b[at] !== 0xff) return false;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0xd9) return true;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (at + 4 > b.length) return false;
    const length = be16(b, at + 2);
    if (length < 2 || at + 2 + length > b.length) return false;
    at += 2 + length;
    if (marker !== 0xda) continue;
    // Scan data runs to the next marker that is neither a stuffed 0xFF nor a restart.
    while (at + 1 < b.length && !(b[at] === 0xff && b[at + 1] !== 0 && !(b[at + 1] >= 0xd0 && b[at + 1] <= 0xd7))) at += 1;
  }
  return false;
}

// The RIFF form's declared size, and every chunk inside it, lie within the data.
function webp_complete(b: Uint8Array): boolean {
  if (b.length < 20) return false;
  const end = 8 + le32(b, 4);
  if (end > b.length || end < 20) return false;
  for (let at = 12; at < end; ) {
    if (at + 8 > end) return false;
    const size = le32(b, at + 4);
    const next = at + 8 + size + (size % 2);
    if (at + 8 + size > end) return false;
    at = next;
  }
  return true;
}

// An image of a format the program reads; PNG, JPEG and WebP data that ends early is refused.
function image_problem(b: Uint8Array): string | null {
  if (ascii(b, 0, 8) === PNG_SIGNATURE) return png_complete(b) ? null : "the PNG data ends early";
  if (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return jpeg_complete(b) ? null : "the JPEG data ends early";
  if (ascii(b, 0, 4) === "RIFF" && ascii(b, 8, 4) === "WEBP") return webp_complete(b) ? null : "the WebP data ends early";
  if (ascii(b, 0, 6) === "GIF87a" || ascii(b, 0, 6) === "GIF89a" || ascii(b, 0, 2) === "BM") return null;
  return "not an image";
}

const ISO_BOX_TYPES = new Set(["ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"]);

// An ISO base media file (MP4, QuickTime, M4A) begins with one of its top-level boxes.
function is_iso_media(b: Uint8Array): boolean {
  if (!ISO_BOX_TYPES.has(ascii(b, 4, 4))) return false;
  const size = be32(b, 0);
  return size === 0 || size === 1 || size >= 8;
}

const is_ebml = (b: Uint8Array) => b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3;

function video_container(b: Uint8Array): "mp4" | "webm" | null {
  if (is_iso_media(b)) return "mp4";
  if (is_ebml(b)) return "webm";
  return null;
}

// MP3 (with or without its ID3 tag) and AAC frames, WAV, FLAC, Ogg, WebM and M4A.
function is_audio(b: Uint8Array): boolean {
  if (ascii(b, 0, 3) === "ID3") return true;
  if (b[0] === 0xff && (b[1] & 0xe0) === 0xe0) return true;
  if (ascii(b, 0, 4) === "RIFF" && ascii(b, 8, 4) === "WAVE") return true;
  if (ascii(b, 0, 4) === "fLaC" || ascii(b, 0, 4) === "OggS") return true;
  return is_ebml(b) || is_iso_media(b);
}

const is_glb = (b: Uint8Array) => ascii(b, 0, 4) === "glTF" && le32(b, 4) === 2;

const VIDEO_TYPES = { mp4: "video/mp4", webm: "video/webm" } as const;

// The result as it may be shown and saved, or an UnreadableResultError. A video whose type
// named no video (and so was named .jpg) is named by its container instead.
export async function checked_result(file: File, kind: ResultKind): Promise<File> {
  const whole = kind === "image";
  const bytes = new Uint8Array(await (whole ? file : file.slice(0, HEAD_BYTES)).arrayBuffer());
  const refuse = (why: string) => new UnreadableResultError(new Error(`${kind} result ${file.name}: ${why}`));
  switch (kind) {
    case "image": {
      const problem = image_problem(bytes);
      if (problem !== null) throw refuse(problem);
      return file;
    }
    case "video": {
      const container = video_container(bytes);
      if (container === null) throw refuse("not a video");
      if (file.type.toLowerCase().startsWith("video/")) return file;
      const name = file.name.replace(/\.[^.]*$/, "");
      return new File([file], `${name}.${container}`, { type: VIDEO_TYPES[container] });
    }
    case "audio":
      if (!is_audio(bytes)) throw refuse("not audio");
      return file;
    case "3d":
      if (!is_glb(bytes)) throw refuse("not a GLB model");
      return file;
  }
}
