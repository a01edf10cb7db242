import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { setTransport } from "@/platform/transport";
import { deferred } from "@/test/deferred";
import { type GalleryItem, list_gallery_folder, next_selection, sort_gallery_items } from "./gallery-items";
import { queue_gallery_thumbnail } from "./thumbnail-queue";

const ID = "0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

interface FakeFile {
  name: string;
  mtime?: number | null;
  size?: number;
  text?: string;
  dir?: boolean;
  // Listed, but removed before its status is read.
  gone?: boolean;
}

function folder(files: FakeFile[], options: { unlistable?: boolean } = {}) {
  const byPath = (path: string) => files.find((f) => `/g/${f.name}` === path);
  return installFakeTransport({
    "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
    "plugin:path|dirname": (args) => (args as { path: string }).path.replace(/\/[^/]*$/, ""),
    "plugin:fs|read_dir": () => {
      if (options.unlistable) throw new Error("permission denied");
      return files.map((f) => ({ name: f.name, isFile: !f.dir, isDirectory: f.dir === true, isSymlink: false }));
    },
    "plugin:fs|stat": (args) => {
      const file = byPath((args as { path: string }).path);
      if (!file || file.gone) throw new Error("No such file");
      return { isFile: true, isDirectory: false, isSymlink: false, size: file.size ?? 10, mtime: file.mtime === undefined ? 1000 : file.mtime };
    },
    "plugin:fs|read_file": (args) => {
      const file = byPath((args as { path: string }).path);
      if (!file?.text) throw new Error("No such file");
      return btoa(file.text);
    },
    asset_url: (args) => `http://asset${(args as { path: string }).path}`,
  });
}

const receipt = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({ task: "speech", model: "m", jobId: ID, createdAt: "x", file: `korvane-${ID}.mp3`, ...extra });

describe("listing the gallery folder", () => {
  it("lists an image and one audio item for a whole bundle", async () => {
    folder([
      { name: "20260102-093000000.png" },
      { name: `korvane-${ID}.mp3`, size: 5000 },
      { name: `korvane-${ID}.source.wav`, size: 7000 },
      { name: `korvane-${ID}.txt` },
      { name: `korvane-${ID}.json` },
      { name: `korvane-${ID}.audio.json`, size: 90, text: receipt({ sourceFile: `korvane-${ID}.source.wav` }) },
    ]);
    const items = await list_gallery_folder("/g");
    expect(items.map((item) => [item.name, item.kind, item.size])).toEqual([
      ["20260102-093000000.png", "image", 10],
      [`korvane-${ID}.audio.json`, "audio", 7000],
    ]);
    expect(items[0]).toMatchObject({ path: "/g/20260102-093000000.png", previewUrl: "http://asset/g/20260102-093000000.png?v=1000", mtime: 1000 });
  });

  it.each<[string, FakeFile[], [string, string][]]>([
    ["an upper-case extension is an image; other files are not listed", [{ name: "photo.JPG" }, { name: "notes.txt" }, { name: "clip.mkv" }, { name: "pics.png", dir: true }], [["photo.JPG", "image"]]],
    ["a webm audio result is also listed as a video", [{ name: `korvane-${ID}.webm` }, { name: `korvane-${ID}.audio.json`, text: receipt({ file: `korvane-${ID}.webm` }) }], [[`korvane-${ID}.webm`, "video"], [`korvane-${ID}.audio.json`, "audio"]]],
    ["a source whose job id is upper case is not recognised as one", [{ name: `korvane-${ID.toUpperCase()}.source.webm` }], [[`korvane-${ID.toUpperCase()}.source.webm`, "video"]]],
    ["a file removed before its status is read is left out", [{ name: "a.png" }, { name: "b.png", gone: true }, { name: "c.mov" }], [["a.png", "image"], ["c.mov", "video"]]],
  ])("%s", async (_, files, expected) => {
    folder(files);
    expect((await list_gallery_folder("/g")).map((item) => [item.name, item.kind])).toEqual(expected);
  });

  it("sizes an audio item by its receipt when the receipt or its media cannot be read", async () => {
    folder([
      { name: "korvane-aa.audio.json", size: 33, text: "{" },
      { name: `korvane-${ID}.audio.json`, size: 44, text: receipt() },
    ]);
    expect((await list_gallery_folder("/g")).map((item) => item.size)).toEqual([33, 44]);
  });

  it("versions the preview URL by the size when there is no time", async () => {
    folder([{ name: "a.png", mtime: null, size: 77 }]);
    expect((await list_gallery_folder("/g"))[0].previewUrl).toBe("http://asset/g/a.png?v=77");
  });

  it("rejects when the folder cannot be listed", async () => {
    folder([], { unlistable: true });
    await expect(list_gallery_folder("/g")).rejects.toThrow("permission denied");
  });
});

const item = (name: string, mtime: number | null, kind: GalleryItem["kind"] = "image"): GalleryItem => ({
  path: `/g/${name}`,
  name,
  previewUrl: "",
  size: 1,
  mtime,
  kind,
});

describe("sorting and selection", () => {
  const listing = [item("b", 5), item("a", 9), item("c", 5), item("d", null)];
  it.each([
    ["newest", ["a", "b", "c", "d"]],
    ["oldest", ["d", "b", "c", "a"]],
    ["name", ["a", "b", "c", "d"]],
  ] as const)("%s keeps equal items in listing order", (order, names) => {
    expect(sort_gallery_items(listing, order).map((i) => i.name)).toEqual(names);
    expect(listing.map((i) => i.name)).toEqual(["b", "a", "c", "d"]);
  });

  it("selects a target once it is listed, keeps a shown selection, and falls back to the first shown item", () => {
    const images = [item("new.png", 9), item("old.png", 1)];
    const videos = [item("clip.mp4", 5, "video")];
    const all = [...images, ...videos];
    expect(next_selection(images, all, "/g/old.png", "/g/clip.mp4")).toEqual({ selected: "/g/clip.mp4", targetFound: true });
    expect(next_selection(images, all, "/g/old.png", "/g/later.png")).toEqual({ selected: "/g/old.png", targetFound: false });
    // Switching the filter to videos while an image is selected.
    expect(next_selection(videos, all, "/g/new.png", null)).toEqual({ selected: "/g/clip.mp4", targetFound: false });
    expect(next_selection([], all, "/g/new.png", null)).toEqual({ selected: null, targetFound: false });
  });
});

describe("the thumbnail queue", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("runs at most three requests at once, oldest first, and falls back on a failure", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>();
    let inFlight = 0;
    let most = 0;
    const fake = installFakeTransport({
      create_gallery_thumbnail: (args) => {
        const { path } = args as { path: string };
        const answer = deferred<string>();
        answers.set(path, answer);
        inFlight += 1;
        most = Math.max(most, inFlight);
        return answer.promise.finally(() => (inFlight -= 1));
      },
      asset_url: (args) => `http://asset${(args as { path: string }).path}`,
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const urls = ["1", "2", "3", "4", "5"].map((n) => queue_gallery_thumbnail(`/g/${n}.png`, `fallback-${n}`));
    await vi.waitFor(() => expect(fake.callsTo("create_gallery_thumbnail")).toHaveLength(3));
    answers.get("/g/2.png")!.reject("Cannot decode Gallery image");
    await vi.waitFor(() => expect(fake.callsTo("create_gallery_thumbnail")).toHaveLength(4));
    for (const n of ["1", "3", "4"]) answers.get(`/g/${n}.png`)!.resolve(`/cache/${n}.png`);
    await vi.waitFor(() => expect(fake.callsTo("create_gallery_thumbnail")).toHaveLength(5));
    answers.get("/g/5.png")!.resolve("/cache/5.png");
    expect(await Promise.all(urls)).toEqual([
      "http://asset/cache/1.png",
      "fallback-2",
      "http://asset/cache/3.png",
      "http://asset/cache/4.png",
      "http://asset/cache/5.png",
    ]);
    expect(fake.callsTo("create_gallery_thumbnail").map((call) => call.args)).toEqual(
      ["1", "2", "3", "4", "5"].map((n) => ({ path: `/g/${n}.png` })),
    );
    expect(most).toBe(3);
    expect(warn).toHaveBeenCalledWith("Gallery thumbnail unavailable", "Cannot decode Gallery image");
  });

  it("drops a waiting request whose tile went away, but not one already running", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>();
    const fake = installFakeTransport({
      create_gallery_thumbnail: (args) => {
        const answer = deferred<string>();
        answers.set((args as { path: string }).path, answer);
        return answer.promise;
      },
      asset_url: (args) => `http://asset${(args as { path: string }).path}`,
    });
    const tiles = ["1", "2", "3", "4", "5"].map(() => new AbortController());
    const urls = tiles.map((tile, n) => queue_gallery_thumbnail(`/g/${n + 1}.png`, `fallback-${n + 1}`, tile.signal));
    await vi.waitFor(() => expect(fake.callsTo("create_gallery_thumbnail")).toHaveLength(3));
    tiles[0]!.abort();
    tiles[3]!.abort();
    for (const n of ["1", "2", "3"]) answers.get(`/g/${n}.png`)!.resolve(`/cache/${n}.png`);
    await vi.waitFor(() => expect(answers.has("/g/5.png")).toBe(true));
    answers.get("/g/5.png")!.resolve("/cache/5.png");
    expect(await Promise.all([urls[0], urls[4]])).toEqual(["http://asset/cache/1.png", "http://asset/cache/5.png"]);
    expect(fake.callsTo("create_gallery_thumbnail").map((call) => (call.args as { path: string }).path)).toEqual(["/g/1.png", "/g/2.png", "/g/3.png", "/g/5.png"]);
  });

  it("answers the file's own URL outside the program", async () => {
    setTransport(null);
    expect(await queue_gallery_thumbnail("/g/a.png", "http://file/a.png")).toBe("http://file/a.png");
  });
});
