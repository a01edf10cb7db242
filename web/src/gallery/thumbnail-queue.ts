// The thumbnails of the grid's image tiles. The native side decodes and scales each image on
// its blocking pool; asking for hundreds at once would hold every pool thread, so at most 3
// requests are in flight and the rest wait in arrival order.

import { assetUrl } from "@/platform/asset";
import { create_gallery_thumbnail } from "@/platform/commands";
import { isNativeShell } from "@/platform/native-shell";

export const THUMBNAILS_IN_FLIGHT = 3;

interface Request {
  path: string;
  fallback: string;
  resolve: (url: string) => void;
}

const pending: Request[] = [];
let inFlight = 0;

function pump(): void {
  while (inFlight < THUMBNAILS_IN_FLIGHT && pending.length > 0) {
    const request = pending.shift() as Request;
    inFlight += 1;
    create_gallery_thumbnail({ path: request.path })
      .then(assetUrl)
      .then(request.resolve, (error: unknown) => {
        console.warn("Gallery thumbnail unavailable", error);
        request.resolve(request.fallback);
      })
      .finally(() => {
        inFlight -= 1;
        pump();
      });
  }
}

// The URL to show for an image file: its thumbnail's, or `fallback` (the file's own URL)
// outside the program or when no thumbnail can be made. A request still waiting when
// `signal` aborts (its tile scrolled away) is dropped and never answers, so a fast scroll
// through thousands of files does not leave the tiles in view behind all of them.
export function queue_gallery_thumbnail(path: string, fallback: string, signal?: AbortSignal): Promise<string> {
  if (!isNativeShell()) return Promise.resolve(fallback);
  return new Promise((resolve) => {
    const request = { path, fallback, resolve };
    pending.push(request);
    signal?.addEventListener("abort", () => {
      const at = pending.indexOf(request);
      if (at >= 0) pending.splice(at, 1);
    });
    pump();
  });
}
