// The asset-server address of a local file, for the players: clips from object URLs stop
// shortly after they start playing in this webview, files through the asset server play and
// seek.

import { useEffect, useState } from "react";
import { assetUrl } from "@/platform/asset";

// The address of `path` once the native side has given it; null meanwhile and for no path.
export function useAssetAddress(path: string | null): string | null {
  const [address, setAddress] = useState<{ path: string; url: string } | null>(null);
  useEffect(() => {
    if (path === null) return;
    let live = true;
    assetUrl(path).then(
      (url) => live && setAddress({ path, url }),
      (error: unknown) => console.error("Could not get the video's address", error),
    );
    return () => {
      live = false;
    };
  }, [path]);
  return address !== null && address.path === path ? address.url : null;
}
