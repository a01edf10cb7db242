import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useNavigationStore } from "@/state/navigation-store";
import { stubObjectUrls } from "@/test/object-urls";
import {
  MEDIA_ANSWER_LIMIT_MS,
  captureFrame,
  captureFrameAndRoute,
  captureFrames,
  linkRouteReceivers,
  routeFile,
  routeGalleryFile,
} from "./frame-capture";

// A video element that loads and seeks when told to, and records what was done to it.
class FakeVideo extends EventTarget {
  muted = false;
  playsInline = false;
  preload = "";
  crossOrigin: string | null = null;
  videoWidth = 64;
  videoHeight = 36;
  duration = 10;
  loads = 0;
  seeks: number[] = [];
  private time = 0;
  // What happens when the source is set and when a seek starts.
  onSource: (video: FakeVideo) => void = (video) => video.dispatchEvent(new Event("loadeddata"));
  onSeek: (video: FakeVideo) => void = (video) => video.dispatchEvent(new Event("seeked"));

  get currentTime() {
    return this.time;
  }
  set currentTime(value: number) {
    this.time = value;
    this.seeks.push(value);
    queueMicrotask(() => this.onSeek(this));
  }
  private source = "";
  get src() {
    return this.source;
  }
  set src(value: string) {
    this.source = value;
    queueMicrotask(() => this.onSource(this));
  }
  removeAttribute(name: string) {
    if (name === "src") this.source = "";
  }
  load() {
    this.loads += 1;
  }
}

class FakeCanvas {
  width = 0;
  height = 0;
  draws: { time: number; width: number; height: number }[] = [];
  context: unknown;
  // The PNG each encode yields; null stands for an encoder that gives nothing.
  encode: () => Blob | null = () => new Blob([new Uint8Array([0x89, 0x50])], { type: "image/png" });
  constructor(private readonly video: () => FakeVideo) {
    this.context = {
      drawImage: (_source: unknown, _x: number, _y: number, width: number, height: number) =>
        this.draws.push({ time: this.video().currentTime, width, height }),
    };
  }
  getContext() {
    return this.context;
  }
  toBlob(callback: (blob: Blob | null) => void) {
    queueMicrotask(() => callback(this.encode()));
  }
}

let video: FakeVideo;
let canvas: FakeCanvas;
let urls: ReturnType<typeof stubObjectUrls>;

beforeEach(() => {
  video = new FakeVideo();
  canvas = new FakeCanvas(() => video);
  urls = stubObjectUrls();
  const create = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string) => {
    if (tag === "video") return video;
    if (tag === "canvas") return canvas;
    return create(tag);
  }) as typeof document.createElement);
});

afterEach(() => vi.restoreAllMocks());

// The element gave up its source and decoder.
function expectReleased() {
  expect(video.src).toBe("");
  expect(video.loads).toBe(1);
  expect(urls.live()).toEqual([]);
}

describe("captureFrames", () => {
  it("takes the positions in order at the video's size, seeking only where it must", async () => {
    const progress: [number, number][] = [];
    const names: [number, number][] = [];
    const files = await captureFrames(
      "http://127.0.0.1:9/clip.mp4",
      ["first", 4, 4.0005, "last", 30],
      (index, time) => {
        names.push([index, time]);
        return `f${index}.png`;
      },
      (done, total) => progress.push([done, total]),
    );

    expect(video.src).toBe("");
    expect({ muted: video.muted, inline: video.playsInline, preload: video.preload, cors: video.crossOrigin }).toEqual({
      muted: true,
      inline: true,
      preload: "auto",
      cors: "anonymous",
    });
    // "first" is where a loaded element already is, and 4.0005 within a millisecond of 4.
    expect(video.seeks).toEqual([4, 9.95]);
    expect(canvas.draws.map((d) => d.time)).toEqual([0, 4, 4, 9.95, 9.95]);
    expect(canvas.draws[0]).toMatchObject({ width: 64, height: 36 });
    expect(names).toEqual([
      [0, 0],
      [1, 4],
      [2, 4.0005],
      [3, 9.95],
      [4, 9.95],
    ]);
    expect(files.map((f) => [f.name, f.type])).toEqual([0, 1, 2, 3, 4].map((i) => [`f${i}.png`, "image/png"]));
    expect(progress).toEqual([1, 2, 3, 4, 5].map((done) => [done, 5]));
    expect(video.loads).toBe(1);
  });

  it("plays a file from an object URL it revokes, and names frames frame-N.png by default", async () => {
    const file = new File([new Uint8Array(4)], "clip.mp4", { type: "video/mp4" });
    let sourceSeen = "";
    video.onSource = (v) => {
      sourceSeen = v.src;
      v.dispatchEvent(new Event("loadeddata"));
    };
    const files = await captureFrames(file, [1, 2]);
    expect(urls.made.get(sourceSeen)).toBe(file);
    expect(files.map((f) => f.name)).toEqual(["frame-1.png", "frame-2.png"]);
    expectReleased();
  });

  it("works positions given as a function out from the duration of the clip it loaded", async () => {
    video.duration = 8;
    const asked: number[] = [];
    const files = await captureFrames("http://x/clip.mp4", (duration) => {
      asked.push(duration);
      return [duration / 4, duration / 2];
    });
    expect(asked).toEqual([8]);
    expect(video.seeks).toEqual([2, 4]);
    expect(files).toHaveLength(2);
  });

  const fail = (v: FakeVideo) => v.dispatchEvent(new Event("error"));
  const silent = () => undefined;

  it.each([
    ["the load fails", () => (video.onSource = fail), "Video failed to load"],
    ["a seek fails", () => (video.onSeek = fail), "Video failed to seek"],
    ["the load is never answered", () => (video.onSource = silent), "Video failed to load: no answer in 30 s"],
    ["a seek is never answered", () => (video.onSeek = silent), "Video failed to seek: no answer in 30 s"],
    ["there is no 2-D context", () => (canvas.context = null), "Canvas 2D context unavailable"],
    ["encoding yields nothing", () => (canvas.encode = () => null), "Frame encode failed"],
  ])("fails when %s, and still releases the element and its object URL", async (_, arrange, message) => {
    vi.useFakeTimers();
    try {
      arrange();
      const onProgress = vi.fn();
      const file = new File([new Uint8Array(4)], "clip.mp4");
      const outcome = expect(captureFrames(file, [3], undefined, onProgress)).rejects.toThrow(message);
      await vi.advanceTimersByTimeAsync(MEDIA_ANSWER_LIMIT_MS);
      await outcome;
      expect(onProgress).not.toHaveBeenCalled();
      expectReleased();
    } finally {
      vi.useRealTimers();
    }
  });

  it("waits for a slow seek up to the limit without giving up early", async () => {
    vi.useFakeTimers();
    try {
      video.onSeek = (v) => setTimeout(() => v.dispatchEvent(new Event("seeked")), MEDIA_ANSWER_LIMIT_MS - 1);
      const files = captureFrames("http://x/clip.mp4", [3]);
      await vi.advanceTimersByTimeAsync(MEDIA_ANSWER_LIMIT_MS);
      expect(await files).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("captures one frame under the given name, frame.png by default", async () => {
    expect((await captureFrame("http://x/clip.mp4", "last")).name).toBe("frame.png");
    expect(video.seeks).toEqual([9.95]);
  });
});

describe("routing", () => {
  const receive = vi.fn<(file: File) => void>();
  beforeEach(() => {
    receive.mockReset();
    useNavigationStore.setState({ activeView: "gallery" });
    linkRouteReceivers({ "image-base": receive, "video-first-frame": receive, "video-last-frame": receive });
  });
  afterEach(() => linkRouteReceivers({ "image-base": undefined, "video-first-frame": undefined, "video-last-frame": undefined }));

  it.each([
    ["image-base", "generate"],
    ["video-first-frame", "video-generate"],
    ["video-last-frame", "video-generate"],
  ] as const)("hands a file to %s and opens %s", async (target, view) => {
    const file = new File([new Uint8Array(1)], "a.png");
    await routeFile(file, target);
    expect(receive).toHaveBeenCalledWith(file);
    expect(useNavigationStore.getState().activeView).toBe(view);
  });

  it("refuses video-edit, and a target nothing receives, without leaving the view", async () => {
    const file = new File([], "a.png");
    await expect(routeFile(file, "video-edit")).rejects.toThrow("video-edit is routed by sendVideoToEdit, not routeFile");
    linkRouteReceivers({ "image-base": undefined });
    await expect(routeFile(file, "image-base")).rejects.toThrow("image-base");
    expect(receive).not.toHaveBeenCalled();
    expect(useNavigationStore.getState().activeView).toBe("gallery");
  });

  it("names a routed frame by the video, the position and -frame.png", async () => {
    await captureFrameAndRoute("http://x/v.mp4", "my.clip.mp4", 2.5, "video-last-frame");
    await captureFrameAndRoute("http://x/v.mp4", "clip", "first", "image-base");
    expect(receive.mock.calls.map(([file]) => file.name)).toEqual(["my.clip-2.5-frame.png", "clip-first-frame.png"]);
  });

  it.each([
    ["/g/shot.PNG", "shot.PNG", "image/png"],
    ["/g/shot.webp", "shot.webp", "image/webp"],
    ["/g/shot.jpg", "shot.jpg", "image/jpeg"],
    ["C:\\g\\shot.gif", "shot.gif", "image/jpeg"],
    ["/g/", "image", "image/jpeg"],
  ])("reads gallery file %s as %s (%s)", async (path, name, type) => {
    const transport = installFakeTransport({ "plugin:fs|read_file": () => "AQID" });
    await routeGalleryFile(path, "image-base");
    expect(transport.callsTo("plugin:fs|read_file")[0].args).toMatchObject({ path });
    const [file] = receive.mock.calls[0];
    expect([file.name, file.type, file.size]).toEqual([name, type, 3]);
  });
});
