import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { type Deferred, deferred } from "@/test/deferred";
import type { GalleryItem } from "./gallery-items";
import { GalleryTile } from "./gallery-tile";
import { queue_gallery_thumbnail } from "./thumbnail-queue";

vi.mock("./thumbnail-queue", () => ({ queue_gallery_thumbnail: vi.fn() }));

let thumbnail: Deferred<string>;

beforeEach(() => {
  thumbnail = deferred<string>();
  vi.mocked(queue_gallery_thumbnail).mockReset().mockImplementation(() => thumbnail.promise);
});

const item = (kind: GalleryItem["kind"], name: string): GalleryItem => ({
  path: `/g/${name}`,
  name,
  previewUrl: `asset://localhost/g/${name}`,
  size: 10,
  mtime: 1,
  kind,
});

function renderTile(tile: GalleryItem) {
  const view = render(<GalleryTile item={tile} selected={false} onSelect={() => undefined} />);
  const element = () => view.container.querySelector<HTMLElement>("[data-gallery-tile]")!;
  const media = () => view.container.querySelector<HTMLImageElement | HTMLVideoElement>("img, video");
  return { view, element, media, state: () => element().dataset.tileState, icon: () => view.container.querySelector("[data-tile-error]") };
}

describe("a gallery tile", () => {
  it("starts on the file, moves to its thumbnail and ends loaded", async () => {
    const tile = renderTile(item("image", "a.png"));
    expect(tile.media()!.getAttribute("src")).toBe("asset://localhost/g/a.png");
    expect(tile.state()).toBe("loading");
    await act(async () => thumbnail.resolve("asset://localhost/cache/abc.png"));
    expect(tile.media()!.getAttribute("src")).toBe("asset://localhost/cache/abc.png");
    expect(tile.state()).toBe("loading");
    fireEvent.load(tile.media()!);
    expect(tile.state()).toBe("loaded");
  });

  it("keeps the error icon of a refused file when the queue falls back to that same file", async () => {
    const tile = renderTile(item("image", "huge.png"));
    fireEvent.error(tile.media()!);
    expect(tile.state()).toBe("failed");
    expect(tile.icon()).not.toBeNull();
    await act(async () => thumbnail.resolve("asset://localhost/g/huge.png"));
    expect(tile.state()).toBe("failed");
    expect(tile.media()).toBeNull();
  });

  it("tries the thumbnail that arrives after the file itself was refused", async () => {
    const tile = renderTile(item("image", "b.png"));
    fireEvent.error(tile.media()!);
    expect(tile.state()).toBe("failed");
    await act(async () => thumbnail.resolve("asset://localhost/cache/def.png"));
    expect(tile.state()).toBe("loading");
    expect(tile.media()!.getAttribute("src")).toBe("asset://localhost/cache/def.png");
    fireEvent.load(tile.media()!);
    expect(tile.state()).toBe("loaded");
  });

  it.each([
    ["loadedData", "loaded"],
    ["error", "failed"],
  ] as const)("marks a clip %s as %s", async (event, state) => {
    const tile = renderTile(item("video", "clip.mp4"));
    await waitFor(() => expect(tile.media()?.tagName).toBe("VIDEO"));
    fireEvent[event](tile.media()!);
    expect(tile.state()).toBe(state);
    expect(queue_gallery_thumbnail).not.toHaveBeenCalled();
  });

  it("starts over on a new preview of the same file", async () => {
    const first = item("video", "clip.mp4");
    const tile = renderTile(first);
    await waitFor(() => expect(tile.media()).not.toBeNull());
    fireEvent.error(tile.media()!);
    expect(tile.state()).toBe("failed");
    tile.view.rerender(<GalleryTile item={{ ...first, previewUrl: `${first.previewUrl}?v=2` }} selected={false} onSelect={() => undefined} />);
    expect(tile.state()).toBe("loading");
    expect(tile.media()!.getAttribute("src")).toBe(`${first.previewUrl}?v=2`);
  });
});
