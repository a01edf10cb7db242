// One cell of the gallery grid. Images start on the file itself and switch to the cached
// thumbnail once the queue has it; videos show their first frame once their turn to start
// comes (clip-start-gate); models their library thumbnail; audio a music icon.

import { Box, ImageOff, Music, Play } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { cn } from "@/lib/utils";
import type { GalleryItem } from "./gallery-items";
import { wait_for_clip_start } from "./clip-start-gate";
import { queue_gallery_thumbnail } from "./thumbnail-queue";

export interface GalleryTileProps {
  item: GalleryItem;
  selected: boolean;
  // Called with the tile's item, so that one callback serves every tile and a memoised tile
  // is not re-rendered for a fresh closure.
  onSelect: (item: GalleryItem) => void;
  onOpen?: (item: GalleryItem) => void;
}

type TileState = "loading" | "loaded" | "failed";

// Memoised: scrolling re-renders the grid, and the tiles that stay in view keep their props.
export const GalleryTile = memo(function GalleryTile({ item, selected, onSelect, onOpen }: GalleryTileProps) {
  const { kind, path, previewUrl } = item;
  const [src, setSrc] = useState(previewUrl);
  // What the engine reported, for the source it reported on: a report for an earlier source
  // (or one that lands before a change of source is seen) cannot mark the current one.
  const [outcome, setOutcome] = useState<{ src: string; state: Exclude<TileState, "loading"> } | null>(null);
  const state: TileState = outcome?.src === src ? outcome.state : "loading";

  useEffect(() => {
    setSrc(previewUrl);
    if (kind !== "image") return;
    const tileGone = new AbortController();
    void queue_gallery_thumbnail(path, previewUrl, tileGone.signal).then((url) => {
      if (!tileGone.signal.aborted) setSrc(url);
    });
    return () => tileGone.abort();
  }, [kind, path, previewUrl]);

  // A clip's element (and with it its media pipeline) is made only when the tile's turn comes.
  const [clipStarted, setClipStarted] = useState(false);
  useEffect(() => (kind === "video" ? wait_for_clip_start(() => setClipStarted(true)) : undefined), [kind]);

  const loaded = () => setOutcome({ src, state: "loaded" });
  const failed = () => setOutcome({ src, state: "failed" });
  const pending = (kind === "image" || kind === "video") && state === "loading";

  return (
    <button
      type="button"
      title={item.name}
      data-gallery-tile={item.name}
      data-kind={kind}
      data-tile-state={kind === "image" || kind === "video" ? state : undefined}
      data-selected={selected || undefined}
      aria-pressed={selected}
      onClick={() => onSelect(item)}
      onDoubleClick={kind === "3d" && onOpen ? () => onOpen(item) : undefined}
      className={cn(
        "bg-muted relative aspect-square w-full overflow-hidden rounded-md border-2 outline-none focus-visible:ring-2",
        selected ? "border-brand" : "border-transparent hover:border-border",
      )}
    >
      {kind === "image" && state !== "failed" && (
        <img
          ref={(element) => {
            // An image the engine had already refused before the handlers were attached.
            if (element?.complete && element.naturalWidth === 0 && element.getAttribute("src")) failed();
          }}
          src={src}
          alt=""
          draggable={false}
          decoding="async"
          onLoad={loaded}
          onError={failed}
          className="size-full object-cover"
        />
      )}
      {kind === "video" && clipStarted && state !== "failed" && (
        <video src={src} muted preload="auto" playsInline onLoadedData={loaded} onError={failed} className="size-full object-cover" />
      )}
      {kind === "3d" &&
        (item.previewUrl ? (
          <img src={item.previewUrl} alt="" draggable={false} className="size-full object-cover" />
        ) : (
          <Box className="text-muted-foreground absolute inset-0 m-auto size-8" />
        ))}
      {kind === "audio" && (
        <span className="bg-brand-soft absolute inset-0 flex items-center justify-center">
          <Music className="text-brand size-8" />
        </span>
      )}
      {pending && <span data-tile-placeholder className="bg-muted-foreground/20 absolute inset-0 animate-pulse" />}
      {state === "failed" && (kind === "image" || kind === "video") && (
        <ImageOff data-tile-error className="text-muted-foreground absolute inset-0 m-auto size-8" />
      )}
      {kind === "video" && (
        <span className="absolute end-1 bottom-1 rounded bg-black/60 p-0.5 text-white">
          <Play className="size-3" />
        </span>
      )}
      {kind === "3d" && (
        <span className="absolute end-1 bottom-1 rounded bg-black/60 p-0.5 text-white">
          <Box className="size-3" />
        </span>
      )}
    </button>
  );
});
