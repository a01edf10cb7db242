import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { deferred } from "@/test/deferred";
import { WithEnglish } from "@/test/english";
import type { FrameNamer, FramePositions, FrameProgress } from "./frame-capture";
import type { FramePosition } from "./video-time";

// The capture runs in a real engine (end to end); here it answers what the test scripts. Its
// clip lasts `duration`, whatever the player beside the menu knows.
const capture = vi.hoisted(() => ({
  duration: 10,
  calls: [] as { url: string; positions: readonly FramePosition[] }[],
  run: null as null | ((positions: readonly FramePosition[], namer: FrameNamer, progress?: FrameProgress) => Promise<File[]>),
}));
vi.mock("./frame-capture", async (original) => ({
  ...(await original<typeof import("./frame-capture")>()),
  captureFrames: (url: string, positionsFor: FramePositions, namer: FrameNamer, progress?: FrameProgress) => {
    const positions = typeof positionsFor === "function" ? positionsFor(capture.duration) : positionsFor;
    capture.calls.push({ url, positions });
    if (capture.run) return capture.run(positions, namer, progress);
    // Each position at a made-up time: a position's seconds, else 0 for "first", 9.95 for "last".
    const times = positions.map((p) => (p === "first" ? 0 : p === "last" ? 9.95 : p));
    return Promise.resolve(times.map((time, i) => new File([new Uint8Array([i])], namer(i, time), { type: "image/png" })));
  },
}));

const saved = vi.hoisted(() => ({ calls: [] as { folder: string; name: string; time: number }[], next: null as null | (() => Promise<string>) }));
vi.mock("@/generation", async (original) => ({
  ...(await original<typeof import("@/generation")>()),
  save_video_frame: (folder: string, frame: File, time: number) => {
    saved.calls.push({ folder, name: frame.name, time });
    return saved.next ? saved.next() : Promise.resolve(`${folder}/${frame.name}`);
  },
}));

const { FrameExport, request_audio_extraction, request_trim_video, request_video_keyframes } = await import("./frame-export");

const START = 1_765_000_000_000;

function renderMenu({ sourcePath, currentTime = 3.2, duration = 10 }: { sourcePath?: string; currentTime?: number; duration?: number } = {}) {
  const video = { currentTime, duration } as HTMLVideoElement;
  render(
    <WithEnglish>
      <FrameExport videoRef={{ current: video }} resultUrl="http://127.0.0.1:1/result.mp4" sourcePath={sourcePath} />
    </WithEnglish>,
  );
}

const trigger = () => screen.getByRole("button", { name: /Frames|\d+\/\d+/ }) as HTMLButtonElement;

function choose(item: string) {
  fireEvent.keyDown(trigger(), { key: "Enter" });
  fireEvent.click(screen.getByRole("menuitem", { name: item }));
}

beforeEach(() => {
  capture.duration = 10;
  capture.calls = [];
  capture.run = null;
  saved.calls = [];
  saved.next = null;
  vi.spyOn(Date, "now").mockReturnValue(START);
  useSettingsStore.setState({ galleryFolder: "/home/u/Gallery" });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("FrameExport", () => {
  it.each([
    ["Current frame", [3.2]],
    ["First frame", ["first"]],
    ["Last frame", ["last"]],
    ["First and last frame", ["first", "last"]],
    ["4 frames", [1.25, 3.75, 6.25, 8.75]],
    ["8 frames", [0.625, 1.875, 3.125, 4.375, 5.625, 6.875, 8.125, 9.375]],
  ])("%s takes %j from the result and saves them in order under one export's names", async (item, positions) => {
    renderMenu();
    choose(item);
    await vi.waitFor(() => expect(saved.calls).toHaveLength(positions.length));
    expect(capture.calls).toEqual([{ url: "http://127.0.0.1:1/result.mp4", positions }]);
    expect(saved.calls.map((c) => c.name)).toEqual(positions.map((_, i) => `frame-${START}-${String(i + 1).padStart(2, "0")}.png`));
    expect(saved.calls.every((c) => c.folder === "/home/u/Gallery")).toBe(true);
    // Each frame is recorded at the time it was taken at.
    expect(saved.calls.map((c) => c.time)).toEqual(positions.map((p) => (p === "first" ? 0 : p === "last" ? 9.95 : p)));
  });

  it.each([
    ["a clip without a duration takes only its first frame", 10, Number.NaN, ["first"]],
    ["a player that has not loaded its copy yet does not matter", Number.NaN, 10, [1.25, 3.75, 6.25, 8.75]],
  ])("evenly spaced frames come from the clip's own duration: %s", async (_, playerDuration, clipDuration, positions) => {
    capture.duration = clipDuration;
    renderMenu({ duration: playerDuration });
    choose("4 frames");
    await vi.waitFor(() => expect(saved.calls).toHaveLength(positions.length));
    expect(capture.calls[0].positions).toEqual(positions);
    await vi.waitFor(() => expect(trigger().textContent).toBe("Frames"));
  });

  it("shows the progress and stays disabled while busy, saving one frame after the other", async () => {
    const frames = deferred<File[]>();
    let report: FrameProgress | undefined;
    capture.run = (_, __, progress) => {
      report = progress;
      return frames.promise;
    };
    renderMenu();
    choose("4 frames");
    expect(trigger().disabled).toBe(true);
    expect(trigger().textContent).toBe("0/4");
    act(() => report?.(3, 4));
    expect(trigger().textContent).toBe("3/4");

    const firstSave = deferred<string>();
    saved.next = () => firstSave.promise;
    await act(async () => frames.resolve([new File([], "a.png"), new File([], "b.png")]));
    expect(saved.calls).toHaveLength(1);
    saved.next = null;
    await act(async () => firstSave.resolve("/home/u/Gallery/a.png"));
    await vi.waitFor(() => expect(saved.calls).toHaveLength(2));
    await vi.waitFor(() => expect(trigger().disabled).toBe(false));
    expect(trigger().textContent).toBe("Frames");
  });

  it.each([
    ["the capture", () => (capture.run = () => Promise.reject(new Error("Video failed to seek")))],
    ["a save", () => (saved.next = () => Promise.reject("No space left on device"))],
  ])("tells of a failure of %s, records it in the app log and ends the busy state", async (_, arrange) => {
    arrange();
    const transport = installFakeTransport({ log_client_error: () => null });
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderMenu();
    choose("4 frames");
    await vi.waitFor(() => expect(screen.queryByRole("status")?.textContent).toBe("Save failed"));
    expect(log).toHaveBeenCalledWith("Frame export failed", expect.anything());
    expect(transport.callsTo("log_client_error").map((c) => (c.args as { context: string }).context)).toEqual(["frame export"]);
    expect(trigger().disabled).toBe(false);
    expect(trigger().textContent).toBe("Frames");
    // The next export starts without the old message.
    capture.run = null;
    saved.next = null;
    const before = saved.calls.length;
    choose("First frame");
    await vi.waitFor(() => expect(saved.calls).toHaveLength(before + 1));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("is disabled without a gallery folder", () => {
    useSettingsStore.setState({ galleryFolder: null });
    renderMenu();
    expect(trigger().disabled).toBe(true);
  });

  it("offers the sound track only for a file on disk", () => {
    renderMenu();
    fireEvent.keyDown(trigger(), { key: "Enter" });
    expect(screen.queryByRole("menuitem", { name: "Audio track (.m4a)" })).toBeNull();
  });

  it.each<[string, string | null, () => unknown]>([
    ["succeeds", null, () => "20251216-040000.m4a"],
    ["finds no sound track", "This clip has no sound.", () => Promise.reject("NO_AUDIO_TRACK")],
    ["fails otherwise", "Permission denied: /home/u/Gallery", () => Promise.reject("Permission denied: /home/u/Gallery")],
  ])("extracts the sound track into the gallery folder; when it %s the message is %j", async (_, message, answer) => {
    const transport = installFakeTransport({ extract_audio: answer });
    renderMenu({ sourcePath: "/videos/clip.mp4" });
    choose("Audio track (.m4a)");
    await vi.waitFor(() => expect(trigger().disabled).toBe(false));
    expect(transport.callsTo("extract_audio").map((c) => c.args)).toEqual([
      { sourcePath: "/videos/clip.mp4", folder: "/home/u/Gallery" },
    ]);
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(message);
  });
});

describe("media command wrappers", () => {
  it("send exactly the commands' keys", async () => {
    const transport = installFakeTransport({
      trim_video: () => ({ filename: "t.mp4", startSeconds: 1, endSeconds: 2.5, snappedToKeyframe: true, lossless: true, outputBytes: 9 }),
      video_keyframes: () => [0, 2, 4],
      extract_audio: () => "a.m4a",
    });
    expect((await request_trim_video("/v/c.mp4", 1.2, 2.5, "/g")).filename).toBe("t.mp4");
    expect(await request_video_keyframes("/v/c.mp4")).toEqual([0, 2, 4]);
    expect(await request_audio_extraction("/v/c.mp4", "/g")).toBe("a.m4a");
    expect(transport.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["trim_video", { sourcePath: "/v/c.mp4", startSeconds: 1.2, endSeconds: 2.5, folder: "/g" }],
      ["video_keyframes", { sourcePath: "/v/c.mp4" }],
      ["extract_audio", { sourcePath: "/v/c.mp4", folder: "/g" }],
    ]);
  });
});
