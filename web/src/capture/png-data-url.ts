// The capture commands answer PNG images in standard Base64 without a prefix; the overlay and
// the main window pass them around as data URLs.

export const PNG_DATA_URL_PREFIX = "data:image/png;base64,";

export function pngDataUrl(base64: string): string {
  return PNG_DATA_URL_PREFIX + base64;
}

// Base64 of the eight bytes every PNG file starts with.
const PNG_SIGNATURE_BASE64 = "iVBORw0KGgo";
const BASE64_BODY = /^[A-Za-z0-9+/]+={0,2}$/;

// A "data:image/png;base64," URL whose text is Base64 of a PNG file; nothing else (no other
// type, no parameters, no script-bearing URL) is taken from an event.
export function isPngDataUrl(value: unknown): value is string {
  if (typeof value !== "string" || !value.startsWith(PNG_DATA_URL_PREFIX)) return false;
  const body = value.slice(PNG_DATA_URL_PREFIX.length);
  return body.startsWith(PNG_SIGNATURE_BASE64) && body.length % 4 === 0 && BASE64_BODY.test(body);
}
