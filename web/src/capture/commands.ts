// The native capture commands the overlay uses. Rectangles are physical desktop pixels; the
// images come back as PNG in standard Base64 without a prefix.

import { invoke } from "@/platform/transport";
import type { DesktopRect } from "./geometry";

export type DesktopBounds = DesktopRect;

export const PNG_DATA_URL_PREFIX = "data:image/png;base64,";

export function getVirtualDesktopBounds(): Promise<DesktopBounds> {
  return invoke<DesktopBounds>("get_virtual_desktop_bounds");
}

export function captureRegionGlobal(rect: DesktopRect): Promise<string> {
  return invoke<string>("capture_region_global", {
    x: rect.x,
    y: rect.y,
    width: rect.width,
    height: rect.height,
  });
}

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
