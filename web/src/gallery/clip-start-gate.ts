// When the grid's clip tiles may start their video elements. Every clip tile holds a media
// pipeline, and building a dozen of them in one frame stalls the page for as long as they
// take; scrolling through a long gallery would build and tear down hundreds. So clip tiles
// wait their turn: one starts per frame, and only once the grid has rested from scrolling
// for a moment, so tiles that merely pass through the view never start at all.

export const GRID_REST_MS = 150;

type Start = () => void;

const waiting: Start[] = [];
let restsAt = 0;
let scheduled = false;

const now = () => performance.now();

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(run);
  else setTimeout(run, 16);
}

function schedule(): void {
  if (scheduled || waiting.length === 0) return;
  scheduled = true;
  nextFrame(() => {
    scheduled = false;
    if (now() >= restsAt) waiting.shift()?.();
    schedule();
  });
}

// The grid scrolled: clip starts pause until it has rested again.
export function note_grid_scrolled(): void {
  restsAt = now() + GRID_REST_MS;
}

// Calls `start` when the tile's turn comes; the answer withdraws a tile that leaves first.
export function wait_for_clip_start(start: Start): () => void {
  waiting.push(start);
  schedule();
  return () => {
    const at = waiting.indexOf(start);
    if (at >= 0) waiting.splice(at, 1);
  };
}
