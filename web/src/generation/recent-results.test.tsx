import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { useActivityStore } from "./activity-store";
import { file_from_path, latest_gallery_image, list_recent_images } from "./recent-images";
import { RecentResults } from "./recent-results";

interface FakeFile {
  name: string;
  mtime: number | null | "gone";
  dir?: boolean;
}

function folder(files: FakeFile[], options: { unlistable?: boolean } = {}) {
  return installFakeTransport({
    "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
    "plugin:fs|read_dir": () => {
      if (options.unlistable) throw new Error("permission denied");
      return files.map((f) => ({ name: f.name, isFile: !f.dir, isDirectory: f.dir === true, isSymlink: false }));
    },
    "plugin:fs|stat": (args) => {
      const name = (args as { path: string }).path.split("/").pop();
      const file = files.find((f) => f.name === name);
      if (!file || file.mtime === "gone") throw new Error("No such file");
      return { isFile: true, isDirectory: false, isSymlink: false, size: 3, mtime: file.mtime };
    },
    "plugin:fs|read_file": () => btoa("abc"),
    asset_url: (args) => `http://asset/${(args as { path: string }).path}`,
  });
}

describe("the gallery listing", () => {
  it("lists the newest five images, skipping videos, folders and entries removed before their stat", async () => {
    folder([
      ...Array.from({ length: 7 }, (_, i) => ({ name: `img${i}.png`, mtime: i * 10 })),
      { name: "clip.mp4", mtime: 999 },
      { name: "bundle.json", mtime: 999 },
      { name: "pics.png", mtime: 999, dir: true },
      { name: "removed.webp", mtime: "gone" },
      { name: "NOTIME.JPG", mtime: null },
    ]);
    const listed = await list_recent_images("/g");
    expect(listed.map((image) => image.name)).toEqual(["img6.png", "img5.png", "img4.png", "img3.png", "img2.png"]);
    expect(listed[0]).toEqual({ path: "/g/img6.png", name: "img6.png", mtime: 60 });
    expect((await list_recent_images("/g", 20)).at(-1)).toMatchObject({ name: "NOTIME.JPG", mtime: 0 });
  });

  it("rejects only when the folder cannot be listed", async () => {
    folder([], { unlistable: true });
    await expect(list_recent_images("/g")).rejects.toThrow("permission denied");
  });

  it("reads the newest image, the first of equal times, with the type of its extension", async () => {
    folder([
      { name: "a.webp", mtime: 5 },
      { name: "b.JPG", mtime: 9 },
      { name: "c.png", mtime: 9 },
    ]);
    const file = await latest_gallery_image("/g");
    expect(file).toMatchObject({ name: "b.JPG", type: "image/jpeg" });
    expect(await file!.text()).toBe("abc");
    expect((await file_from_path("/g/a.webp", "a.webp")).type).toBe("image/webp");
    folder([{ name: "only.mp4", mtime: 1 }]);
    expect(await latest_gallery_image("/g")).toBeNull();
  });
});

describe("RecentResults", () => {
  beforeEach(() => {
    useSettingsStore.setState({ galleryFolder: "/g", recentResultsOpen: true });
    useActivityStore.setState({ entries: [] });
  });

  const strip = (onUse = vi.fn()) =>
    render(
      <WithEnglish>
        <RecentResults onUse={onUse} />
      </WithEnglish>,
    );

  it("shows the count, hands a chosen image over and keeps every thumbnail disabled while one is busy", async () => {
    folder(Array.from({ length: 7 }, (_, i) => ({ name: `img${i}.png`, mtime: i })));
    let finish!: () => void;
    const onUse = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    strip(onUse);
    expect(await screen.findByText("5/5")).toBeTruthy();
    const buttons = screen.getAllByRole("button").filter((b) => b.hasAttribute("data-recent-result"));
    fireEvent.click(buttons[0]);
    await waitFor(() => expect(onUse).toHaveBeenCalledOnce());
    expect((onUse.mock.calls[0] as unknown[])[0]).toMatchObject({ name: "img6.png", type: "image/png" });
    for (const button of buttons) expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    await waitFor(() => expect((buttons[1] as HTMLButtonElement).disabled).toBe(false));
  });

  it("shows the empty states, and reloads when an activity entry changes", async () => {
    const files: FakeFile[] = [{ name: "clip.mp4", mtime: 1 }];
    folder(files);
    strip();
    expect(await screen.findByText(/No image results yet|No results yet/)).toBeTruthy();
    files.push({ name: "new.png", mtime: 2 });
    await act(async () => useActivityStore.setState({ entries: [{ updatedAt: 5 } as never] }));
    expect(await screen.findByText("1/5")).toBeTruthy();

    act(() => useSettingsStore.setState({ galleryFolder: null }));
    expect(await screen.findByText("Open Settings")).toBeTruthy();
  });
});
