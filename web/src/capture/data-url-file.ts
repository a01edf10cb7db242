// A data URL as a File. The page's content policy does not let `fetch` read data: URLs here,
// so the Base64 (or percent-encoded) content is decoded in the page.

import { base64ToBytes } from "@/platform/base64";

const DATA_URL = /^data:([^,]*?)(;base64)?,(.*)$/s;

export function dataUrlToFile(dataUrl: string, name: string): File {
  const match = DATA_URL.exec(dataUrl);
  if (!match) throw new Error("Not a data URL");
  const [, mediaType, base64, content] = match;
  const type = mediaType.split(";")[0].trim().toLowerCase();
  const bytes = base64 ? base64ToBytes(content) : new TextEncoder().encode(decodeURIComponent(content));
  return new File([bytes as Uint8Array<ArrayBuffer>], name, { type });
}
