// Local files (gallery images, videos, audio) are shown through the program's loopback asset
// server. Its URLs carry a per-launch token for the path that only the native side can
// compute, so each path's URL is asked for once and kept for the page's lifetime.

import { asset_url } from "./commands";

const urls = new Map<string, Promise<string>>();

export function assetUrl(path: string): Promise<string> {
  let url = urls.get(path);
  if (!url) {
    url = asset_url({ path });
    urls.set(path, url);
    // A failed lookup is not kept, so a later call asks again.
    url.catch(() => urls.delete(path));
  }
  return url;
}
