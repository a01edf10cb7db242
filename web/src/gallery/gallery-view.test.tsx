import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { type LibraryModel, list_library_models } from "@/models-3d";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { type Deferred, deferred } from "@/test/deferred";
import { TooltipProvider } from "@/components/ui/tooltip";
import { WithEnglish } from "@/test/english";
import { GalleryView } from "./gallery-view";
import { metadata_rows } from "./metadata-rows";

vi.mock("@/models-3d", async (original) => ({
  ...(await original<typeof import("@/models-3d")>()),
  list_library_models: vi.fn(async () => []),
}));

// Renders of the side panel's rows and of the tiles (each tile's render builds its class
// list), counted to see what a scroll of the grid re-renders.
vi.mock("./metadata-rows", async (original) => {
  const actual = await original<typeof import("./metadata-rows")>();
  return { ...actual, metadata_rows: vi.fn(actual.metadata_rows) };
});
const tileRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("@/lib/utils", async (original) => {
  const actual = await original<typeof import("@/lib/utils")>();
  return {
    ...actual,
    cn: (...inputs: Parameters<typeof actual.cn>) => {
      if (inputs.some((input) => typeof input === "string" && input.includes("aspect-square"))) tileRenders.count += 1;
      return actual.cn(...inputs);
    },
  };
});

const ID = "0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

interface FakeFile {
  name: string;
  mtime: number;
  text?: string;
}

let files: Record<string, FakeFile[]>;
let listings: Deferred<void>[] | null;
let fake: FakeTransport;

function install(extra: Record<string, (args: unknown) => unknown> = {}) {
  fake = installFakeTransport({
    "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
    "plugin:path|dirname": (args) => (args as { path: string }).path.replace(/\/[^/]*$/, ""),
    "plugin:fs|read_dir": async (args) => {
      const folder = (args as { path: string }).path;
      if (listings) {
        const gate = deferred<void>();
        listings.push(gate);
        await gate.promise;
      }
      if (!files[folder]) throw new Error("No such folder");
      return files[folder].map((f) => ({ name: f.name, isFile: true, isDirectory: false, isSymlink: false }));
    },
    "plugin:fs|stat": (args) => {
      const path = (args as { path: string }).path;
      const file = Object.entries(files)
        .flatMap(([folder, list]) => list.map((f) => ({ ...f, path: `${folder}/${f.name}` })))
        .find((f) => f.path === path);
      if (!file) throw new Error("No such file");
      return { isFile: true, isDirectory: false, isSymlink: false, size: 2048, mtime: file.mtime };
    },
    "plugin:fs|read_file": (args) => {
      const path = (args as { path: string }).path;
      const file = Object.entries(files)
        .flatMap(([folder, list]) => list.map((f) => ({ ...f, path: `${folder}/${f.name}` })))
        .find((f) => f.path === path);
      if (!file?.text) throw new Error("No such file");
      return btoa(file.text);
    },
    asset_url: (args) => `http://asset${(args as { path: string }).path}`,
    read_image_metadata: () => null,
    read_video_metadata: () => null,
    video_keyframes: () => [],
    delete_to_trash: () => null,
    ...extra,
  });
}

const view = () =>
  render(
    <WithEnglish>
      <TooltipProvider>
        <GalleryView />
      </TooltipProvider>
    </WithEnglish>,
  );
const tiles = () => [...document.querySelectorAll<HTMLElement>("[data-gallery-tile]")].map((tile) => tile.dataset.galleryTile);
const selected = () => document.querySelector<HTMLElement>("[data-gallery-tile][data-selected]")?.dataset.galleryTile;

describe("GalleryView", () => {
  beforeEach(() => {
    vi.restoreAllMocks();
    listings = null;
    files = {
      "/g": [
        { name: "old.png", mtime: 100 },
        { name: "new.png", mtime: 300 },
        { name: "clip.mp4", mtime: 200 },
        { name: "older-clip.webm", mtime: 50 },
      ],
    };
    useSettingsStore.setState({ galleryFolder: "/g", gallerySortOrder: "newest", galleryThumbnailSize: "medium" });
    useNavigationStore.setState({ galleryFilter: "all", galleryTargetPath: null, activeView: "gallery" });
    vi.mocked(list_library_models).mockResolvedValue([]);
    install();
  });

  it("lists newest first, selects the first, and on a filter switch selects the newest video", async () => {
    view();
    await waitFor(() => expect(tiles()).toEqual(["new.png", "clip.mp4", "old.png", "older-clip.webm"]));
    await waitFor(() => expect(selected()).toBe("new.png"));
    fireEvent.click(document.querySelector("[data-gallery-tile='old.png']")!);
    await waitFor(() => expect(selected()).toBe("old.png"));
    expect(document.querySelectorAll("[data-slot=send-to-panel]")).toHaveLength(1);
    fireEvent.click(document.querySelector("[data-gallery-filter='video']")!);
    await waitFor(() => expect(tiles()).toEqual(["clip.mp4", "older-clip.webm"]));
    await waitFor(() => expect(selected()).toBe("clip.mp4"));
    expect(screen.getByText("Use a frame from this video in")).toBeTruthy();
    // The side panel holds one send-to panel and one metadata panel for the new selection.
    expect(document.querySelectorAll("[data-slot=send-to-panel]")).toHaveLength(1);
    expect(document.querySelectorAll("[data-slot=gallery-metadata]")).toHaveLength(1);
  });

  it("re-renders neither the side panel nor the tiles that stay in view when the grid scrolls", async () => {
    // Images only: a clip tile re-renders on its own when its turn to start comes.
    files["/g"] = files["/g"].filter((file) => file.name.endsWith(".png"));
    view();
    await waitFor(() => expect(selected()).toBe("new.png"));
    await waitFor(() => expect(document.querySelectorAll("[data-metadata-row]").length).toBeGreaterThan(0));
    const grid = document.querySelector<HTMLElement>("[data-slot=gallery-grid]")!;
    const rowsBefore = vi.mocked(metadata_rows).mock.calls.length;
    tileRenders.count = 0;
    for (const top of [40, 80, 120]) {
      grid.scrollTop = top;
      act(() => void fireEvent.scroll(grid));
    }
    expect(tileRenders.count).toBe(0);
    expect(vi.mocked(metadata_rows).mock.calls.length).toBe(rowsBefore);
    expect(tiles()).toEqual(["new.png", "old.png"]);
  });

  it("selects a target as soon as a reload lists it, and clears it", async () => {
    view();
    await waitFor(() => expect(tiles()).toHaveLength(4));
    act(() => useNavigationStore.getState().openGalleryAt("/g/saved.png"));
    expect(useNavigationStore.getState().galleryTargetPath).toBe("/g/saved.png");
    files["/g"].push({ name: "saved.png", mtime: 10 });
    act(() => void window.dispatchEvent(new Event("korvane:gallery-changed")));
    await waitFor(() => expect(selected()).toBe("saved.png"));
    expect(useNavigationStore.getState().galleryTargetPath).toBeNull();
  });

  it("shows only the newest of overlapping loads, and the error line when the folder cannot be listed", async () => {
    listings = [];
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    view();
    await waitFor(() => expect(listings).toHaveLength(1));
    const first = listings![0];
    files["/g"] = [{ name: "later.png", mtime: 1 }];
    fireEvent.click(document.querySelector("[data-gallery-refresh]")!);
    await waitFor(() => expect(listings).toHaveLength(2));
    await act(async () => listings![1].resolve());
    await waitFor(() => expect(tiles()).toEqual(["later.png"]));
    files["/g"] = [{ name: "stale.png", mtime: 1 }];
    await act(async () => first.resolve());
    expect(tiles()).toEqual(["later.png"]);
    expect(document.querySelector("[data-gallery-refresh] svg")!.getAttribute("class")).not.toContain("animate-spin");

    listings = null;
    delete files["/g"];
    vi.mocked(list_library_models).mockResolvedValue([{ id: "chair.glb", name: "chair", size: 10, savedAt: 5 } as LibraryModel]);
    fireEvent.click(document.querySelector("[data-gallery-refresh]")!);
    await screen.findByText("Couldn't load this folder. Check that it still exists and is accessible.");
    await waitFor(() => expect(tiles()).toEqual(["chair"]));
    expect(console.error).toHaveBeenCalledWith("Failed to load gallery folder", expect.anything());
  });

  it("offers the settings without a folder, still listing models, and says when nothing matches", async () => {
    useSettingsStore.setState({ galleryFolder: null });
    vi.mocked(list_library_models).mockResolvedValue([{ id: "chair.glb", name: "chair", size: 10, savedAt: 5 } as LibraryModel]);
    view();
    await waitFor(() => expect(tiles()).toEqual(["chair"]));
    expect(screen.getAllByText("No Gallery folder configured")).toHaveLength(2);
    fireEvent.click(screen.getByText("Open Settings"));
    expect(useNavigationStore.getState().activeView).toBe("settings");
    act(() => useNavigationStore.setState({ activeView: "gallery", galleryFilter: "audio" }));
    await screen.findByText("No assets found");
    expect(screen.queryByText("Open Settings")).toBeNull();
    expect(screen.getByText("No asset selected")).toBeTruthy();
  });

  it.each<[string, FakeFile[], string[]]>([
    [
      "a whole audio bundle goes to the trash, the receipt last",
      [
        { name: `korvane-${ID}.audio.json`, mtime: 9, text: JSON.stringify({ task: "transcription", model: "Scribe", jobId: ID, createdAt: "x", file: `korvane-${ID}.json`, sourceFile: `korvane-${ID}.source.wav`, textFile: `korvane-${ID}.txt` }) },
      ],
      [`/g/korvane-${ID}.json`, `/g/korvane-${ID}.source.wav`, `/g/korvane-${ID}.txt`, `/g/korvane-${ID}.audio.json`],
    ],
    [
      "a receipt naming a file outside its bundle deletes nothing",
      [
        { name: `korvane-${ID}.audio.json`, mtime: 9, text: JSON.stringify({ task: "speech", model: "m", jobId: ID, createdAt: "x", file: `korvane-${ID}.mp3`, sourceFile: `korvane-${ID}.source.mp3/../../x` }) },
      ],
      [],
    ],
    ["an image goes to the trash by its path", [{ name: "a.png", mtime: 9 }], ["/g/a.png"]],
  ])("%s", async (_, folderFiles, trashed) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    files["/g"] = folderFiles;
    view();
    fireEvent.click(await waitFor(() => { const button = document.querySelector("[data-gallery-delete]"); expect(button).not.toBeNull(); return button!; }));
    await waitFor(() => expect((document.querySelector("[data-gallery-delete]") as HTMLButtonElement | null)?.disabled ?? false).toBe(false));
    expect(fake.callsTo("delete_to_trash").map((call) => (call.args as { path: string }).path)).toEqual(trashed);
    expect(tiles()).toHaveLength(trashed.length > 0 ? 0 : 1);
  });

  it("stops deleting at the first error and keeps the item", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    files["/g"] = [
      { name: `korvane-${ID}.audio.json`, mtime: 9, text: JSON.stringify({ task: "speech", model: "m", jobId: ID, createdAt: "x", file: `korvane-${ID}.mp3`, sourceFile: `korvane-${ID}.source.wav` }) },
    ];
    install({
      delete_to_trash: (args) => {
        if ((args as { path: string }).path.endsWith(".mp3")) throw new Error("Permission denied");
        return null;
      },
    });
    view();
    fireEvent.click(await waitFor(() => { const button = document.querySelector("[data-gallery-delete]"); expect(button).not.toBeNull(); return button!; }));
    await waitFor(() => expect(fake.callsTo("delete_to_trash")).toHaveLength(1));
    await waitFor(() => expect((document.querySelector("[data-gallery-delete]") as HTMLButtonElement).disabled).toBe(false));
    expect(tiles()).toHaveLength(1);
  });
});
