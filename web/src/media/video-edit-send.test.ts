// Sending a file to the edit view: it becomes the source (dropping the owned conformed copy)
// and the view is shown; a file that cannot be read changes nothing.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useNavigationStore } from "@/state/navigation-store";
import { NEEDS_CONFORM } from "@/test/conform-plans";
import { useVideoEditStore } from "./video-edit-store";
import { sendVideoToEdit } from "./video-edit-send";

const initial = useVideoEditStore.getState();
let discarded: string[];

beforeEach(() => {
  discarded = [];
  installFakeTransport({
    "plugin:fs|stat": (args) => {
      if ((args as { path: string }).path === "/gallery/gone.mp4") return Promise.reject("No such file or directory (os error 2)");
      return { isFile: true, isDirectory: false, isSymlink: false, size: 4_321, mtime: null };
    },
    discard_conformed_video: (args) => {
      discarded.push((args as { path: string }).path);
      return null;
    },
  });
  useVideoEditStore.setState(initial, true);
  useNavigationStore.setState({ activeView: "gallery" });
});

describe("sendVideoToEdit", () => {
  it("takes the file as the source, deletes the conformed copy and opens the view", async () => {
    useVideoEditStore.getState().setSource({ path: "/clips/a.mov", name: "a.mov", bytes: 1 });
    useVideoEditStore.getState().useConformed("/tmp/k/conform-1.mp4", NEEDS_CONFORM);
    await sendVideoToEdit("/gallery/clip.mp4");
    expect(useVideoEditStore.getState()).toMatchObject({
      sourcePath: "/gallery/clip.mp4",
      sourceName: "clip.mp4",
      sourceBytes: 4_321,
      conformedPath: null,
      uploadPath: null,
      conform: { kind: "planning" },
    });
    expect(useNavigationStore.getState().activeView).toBe("video-edit");
    await vi.waitFor(() => expect(discarded).toEqual(["/tmp/k/conform-1.mp4"]));
  });

  it("a file that cannot be read changes nothing", async () => {
    await expect(sendVideoToEdit("/gallery/gone.mp4")).rejects.toBe("No such file or directory (os error 2)");
    expect(useVideoEditStore.getState().sourcePath).toBeNull();
    expect(useNavigationStore.getState().activeView).toBe("gallery");
  });
});
