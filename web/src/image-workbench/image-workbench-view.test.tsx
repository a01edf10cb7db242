import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useImageGenerationStore, useImageWorkspaceStore } from "@/image-generation";
import { useVideoEditStore } from "@/media";
import { useSettingsStore } from "@/state/settings-store";
import { usePricingCatalogStore } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { WithEnglish } from "@/test/english";
import { selected_video_capabilities, useVideoGenerationStore } from "@/video-generation";
import { ImageWorkbenchView } from "./image-workbench-view";
import { type EditOperation, marker_font } from "./operations";
import { GeometryCache, render_edit } from "./render";
import { type SendDestination, destination_lists, hand_over } from "./send";

// A 2D context that records what is drawn, and when, on which canvas.
interface Call {
  canvas: HTMLCanvasElement;
  name: string;
  args: unknown[];
  font?: string;
}
let calls: Call[] = [];
let blobResult: () => Blob | null = () => new Blob(["png"], { type: "image/png" });

function recordingContext(canvas: HTMLCanvasElement) {
  const state = { font: "10px sans-serif" };
  return new Proxy(state as Record<string, unknown>, {
    get(target, prop) {
      if (prop === "canvas") return canvas;
      if (prop in target) return target[prop as string];
      return (...args: unknown[]) => {
        calls.push({ canvas, name: String(prop), args, font: state.font });
      };
    },
    set(target, prop, value) {
      target[prop as string] = value;
      return true;
    },
  });
}

const fontLoads: string[] = [];
let releaseFont: () => void = () => {};

// jsdom has no pointer capture and lays nothing out: the viewport is given the image's own
// size, so that the view shows it at 100 % with client and image pixels alike.
Element.prototype.setPointerCapture ??= () => {};
for (const [prop, value] of [
  ["clientWidth", 200],
  ["clientHeight", 100],
] as const) {
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.slot === "workbench-viewport" ? value : 0;
    },
  });
}

beforeEach(() => {
  calls = [];
  blobResult = () => new Blob(["png"], { type: "image/png" });
  const contexts = new WeakMap<HTMLCanvasElement, unknown>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext(this));
    return contexts.get(this) as CanvasRenderingContext2D;
  });
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((callback: BlobCallback) => callback(blobResult()));
  vi.stubGlobal("createImageBitmap", async () => ({ width: 200, height: 100, close() {} }));
  const fontReady = new Promise<void>((resolve) => (releaseFont = resolve));
  vi.stubGlobal(
    "FontFace",
    class {
      constructor(readonly family: string) {}
    },
  );
  Object.defineProperty(document, "fonts", {
    configurable: true,
    value: {
      add: () => {},
      load: (font: string) => {
        fontLoads.push(font);
        return fontReady;
      },
    },
  });
  useNavigationStore.setState({ activeView: "image-workbench" });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const view = () =>
  render(
    <WithEnglish>
      <TooltipProvider>
        <ImageWorkbenchView />
      </TooltipProvider>
    </WithEnglish>,
  );

const canvas = () => document.querySelector<HTMLCanvasElement>('[data-slot="workbench-canvas"]')!;
const viewport = () => document.querySelector<HTMLElement>('[data-slot="workbench-viewport"]')!;
const renders = () => Number(canvas().dataset.rendered);
const mainCalls = (name: string) => calls.filter((c) => c.canvas === canvas() && c.name === name);

async function openImage() {
  const input = document.querySelector<HTMLInputElement>('[aria-label="Open an image"] input[type="file"]')!;
  fireEvent.change(input, { target: { files: [new File(["x"], "photo.png", { type: "image/png" })] } });
  await waitFor(() => expect(renders()).toBeGreaterThan(0));
}

const press = (type: "pointerDown" | "pointerMove" | "pointerUp", x: number, y: number) =>
  fireEvent[type](viewport(), { pointerId: 1, button: 0, buttons: type === "pointerUp" ? 0 : 1, clientX: x, clientY: y });

describe("the workbench view", () => {
  it("starts as the open target and shows the footer once an image is open", async () => {
    view();
    expect(screen.getByText("Markup & Edit")).toBeTruthy();
    expect(screen.getByText("Drop, paste, or choose an image to begin")).toBeTruthy();
    await openImage();
    expect(screen.getByText("200 × 100")).toBeTruthy();
    expect(document.querySelector('[aria-label="Replace image"]')).not.toBeNull();
  });

  it("previews a stroke on the overlay and renders from the source only when it is pushed", async () => {
    view();
    await openImage();
    fireEvent.click(screen.getByRole("button", { name: "Arrow" }));
    const before = renders();
    press("pointerDown", 10, 10);
    for (let x = 20; x <= 120; x += 10) press("pointerMove", x, 40);
    expect(renders()).toBe(before);
    press("pointerUp", 120, 40);
    await waitFor(() => expect(renders()).toBe(before + 1));
    expect(canvas().dataset.operations).toBe("1");
    // A press outside the canvas is clamped into it; a press and release alone pushes nothing.
    press("pointerDown", 500, 500);
    press("pointerUp", 500, 500);
    expect(canvas().dataset.operations).toBe("1");
  });

  it("loads the marker font before the first render that draws a marker", async () => {
    view();
    await openImage();
    fireEvent.click(screen.getByRole("button", { name: "Step" }));
    const before = renders();
    press("pointerDown", 50, 50);
    press("pointerUp", 50, 50);
    await waitFor(() => expect(fontLoads).toContain(marker_font(72)));
    expect(renders()).toBe(before);
    await act(async () => releaseFont());
    await waitFor(() => expect(renders()).toBe(before + 1));
    expect(mainCalls("fillText").map((c) => [c.args[0], c.font])).toEqual([["1", marker_font(72)]]);
  });

  it("renumbers the selected marker from the number field, clamped, and numbers the next after the highest", async () => {
    releaseFont();
    view();
    await openImage();
    fireEvent.click(screen.getByRole("button", { name: "Step" }));
    press("pointerDown", 30, 30);
    press("pointerUp", 30, 30);
    press("pointerDown", 150, 60);
    press("pointerUp", 150, 60);
    const field = document.querySelector<HTMLInputElement>('[data-slot="marker-number"]')!;
    await waitFor(() => expect(field.value).toBe("2"));
    // Left by moving the focus away, or by Enter.
    for (const [typed, shown, leave] of [
      ["1200", "999", "blur"],
      ["abc", "999", "blur"],
      ["5", "5", "enter"],
    ]) {
      field.focus();
      fireEvent.change(field, { target: { value: typed } });
      if (leave === "enter") fireEvent.keyDown(field, { key: "Enter" });
      else fireEvent.blur(field);
      await waitFor(() => expect(field.value).toBe(shown));
    }
    expect(document.activeElement).not.toBe(field);
    press("pointerDown", 100, 20);
    press("pointerUp", 100, 20);
    await waitFor(() => expect(field.value).toBe("6"));
    await waitFor(() => expect(mainCalls("fillText").slice(-3).map((c) => c.args[0])).toEqual(["1", "5", "6"]));
  });

  it("undoes and redoes with the keys, not with Alt and not in a field", async () => {
    view();
    await openImage();
    fireEvent.click(screen.getByRole("button", { name: "Rotate right" }));
    await waitFor(() => expect(screen.getByText("100 × 200")).toBeTruthy());
    fireEvent.keyDown(window, { key: "z", ctrlKey: true, altKey: true });
    fireEvent.keyDown(document.querySelector('[aria-label="Replace image"] input')!, { key: "z", ctrlKey: true });
    expect(screen.getByText("100 × 200")).toBeTruthy();
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    await waitFor(() => expect(screen.getByText("200 × 100")).toBeTruthy());
    fireEvent.keyDown(window, { key: "Z", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(screen.getByText("100 × 200")).toBeTruthy());
    fireEvent.keyDown(window, { key: "z", metaKey: true });
    await waitFor(() => expect(screen.getByText("200 × 100")).toBeTruthy());
    fireEvent.keyDown(window, { key: "y", ctrlKey: true });
    await waitFor(() => expect(screen.getByText("100 × 200")).toBeTruthy());
  });

  it("shows the handoff text over the work area when the image cannot be rendered", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const setOriginalImage = vi.spyOn(useImageWorkspaceStore.getState(), "setOriginalImage");
    view();
    await openImage();
    blobResult = () => null;
    fireEvent.click(screen.getByRole("button", { name: "Send to…" }));
    fireEvent.click(await screen.findByRole("button", { name: "As base image" }));
    expect(await screen.findByText("The image could not be prepared. Try the handoff again.")).toBeTruthy();
    expect(logged).toHaveBeenCalledWith("Failed to send workbench image to workspace", expect.any(Error));
    expect(setOriginalImage).not.toHaveBeenCalled();
    expect(useNavigationStore.getState().activeView).toBe("image-workbench");
    expect(screen.queryByText("Send image to")).toBeNull();
  });
});

describe("rendering by replay", () => {
  it("draws the source once in its final place, then each marking in its frame, in order", () => {
    const target = document.createElement("canvas");
    const source = { width: 100, height: 60 } as unknown as HTMLCanvasElement;
    const ops: EditOperation[] = [
      { type: "annotation", kind: "rectangle", color: "#ffffff", width: 4, points: [{ x: 1, y: 1 }, { x: 9, y: 9 }] },
      { type: "rotate", direction: "counterclockwise" },
      { type: "annotation", kind: "draw", color: "#55a7ff", width: 2, points: [{ x: 0, y: 0 }, { x: 4, y: 4 }] },
    ];
    render_edit(target, source, ops);
    expect([target.width, target.height]).toEqual([60, 100]);
    const sequence = calls.filter((c) => ["setTransform", "drawImage", "rect", "lineTo"].includes(c.name)).map((c) => [c.name, ...c.args.filter((a) => a !== source)]);
    expect(sequence).toEqual([
      ["setTransform", 0, -1, 1, 0, 0, 100],
      ["drawImage", 0, 0],
      ["setTransform", 0, -1, 1, 0, 0, 100],
      ["rect", 1, 1, 8, 8],
      ["setTransform", 1, 0, 0, 1, 0, 0],
      ["lineTo", 4, 4],
      ["setTransform", 1, 0, 0, 1, 0, 0],
    ]);
  });
});

describe("the turned source kept between renders", () => {
  const source = { width: 100, height: 60 } as unknown as HTMLCanvasElement;
  const crop: EditOperation = { type: "crop", rect: { x: 10, y: 10, width: 50, height: 40 } };
  const line = (x: number): EditOperation => ({ type: "annotation", kind: "draw", color: "#ffffff", width: 2, points: [{ x, y: 0 }, { x, y: 9 }] });
  const sourceDraws = () => calls.filter((c) => c.name === "drawImage" && c.args[0] === source).length;

  it("turns the source again only when the crops and turns change", () => {
    const target = document.createElement("canvas");
    const cache = new GeometryCache();
    const a = line(1);
    for (const [ops, draws] of [
      [[crop, a], 1],
      [[crop, a, line(2)], 1],
      [[crop, a, line(2), line(3)], 1],
      [[a], 2],
      [[a, line(2)], 3],
      [[{ ...crop }, a], 4],
    ] as const) {
      render_edit(target, source, ops, cache);
      expect(sourceDraws()).toBe(draws);
    }
    // Each render lays the base over the whole canvas, so nothing of an earlier one shows.
    expect(calls.filter((c) => c.canvas === target && c.name === "drawImage")).toHaveLength(6);
    expect(calls.filter((c) => c.canvas === target && c.name === "clearRect")).toHaveLength(0);
    expect([target.width, target.height]).toEqual([50, 40]);
  });
});

describe("a render that only adds markings", () => {
  const source = { width: 100, height: 60 } as unknown as HTMLCanvasElement;
  const other = { width: 100, height: 60 } as unknown as HTMLCanvasElement;
  const line = (x: number): EditOperation => ({ type: "annotation", kind: "draw", color: "#ffffff", width: 2, points: [{ x, y: 0 }, { x, y: 9 }] });
  const crop: EditOperation = { type: "crop", rect: { x: 10, y: 10, width: 50, height: 40 } };

  it("draws just the added markings over what the canvas shows, and replays anything else", () => {
    const target = document.createElement("canvas");
    const shown = { current: null };
    const [a, b, c, d] = [line(1), line(2), line(3), line(4)];
    const b2 = line(5);
    // Per render: the source drawn again or not, and the x of each marking drawn.
    for (const [what, from, ops, base, drawn, before] of [
      ["the first render", source, [a], true, [1]],
      ["one added", source, [a, b], false, [2]],
      ["two added", source, [a, b, c, d], false, [3, 4]],
      ["an undo", source, [a, b], true, [1, 2]],
      ["one replaced", source, [a, b2], true, [1, 5]],
      ["a crop added", source, [a, b2, crop], true, [1, 5]],
      ["the same list", source, [a, b2, crop], false, []],
      ["another source", other, [a, b2, crop], true, [1, 5]],
      ["a canvas cleared by a resize", other, [a, b2, crop, c], true, [1, 5, 3], () => (target.width = 0)],
    ] as const) {
      before?.();
      calls = [];
      render_edit(target, from, ops, undefined, shown);
      const onTarget = calls.filter((call) => call.canvas === target);
      expect(onTarget.some((call) => call.name === "drawImage"), what).toBe(base);
      expect(onTarget.filter((call) => call.name === "lineTo").map((call) => call.args[0]), what).toEqual(drawn);
    }
  });
});

describe("send destinations", () => {
  const caps = (object: number, character: number, style: number, withVideo?: number) =>
    ({
      maxObjectReferences: object,
      maxCharacterReferences: character,
      maxStyleReferences: style,
      maxTotalReferences: object + character + style,
      ...(withVideo === undefined ? {} : { maxTotalReferencesWithVideo: withVideo }),
    }) as never;

  it.each([
    ["no model", null, []],
    ["subjects only", caps(3, 0, 0), ["subject"]],
    ["characters and styles", caps(0, 2, 1), ["character", "style"]],
    ["all three", caps(1, 1, 1), ["subject", "character", "style"]],
  ])("the video generation references for %s", (_, capabilities, video) => {
    const lists = destination_lists(capabilities, null);
    expect(lists.videoReferences).toEqual(video);
    expect(lists.imageReferences).toHaveLength(9);
  });

  it.each([
    ["no edit model", null, []],
    ["a model without a limit beside a video", caps(2, 0, 1), ["subject", "style"]],
    ["a model that takes none beside a video", caps(2, 2, 2, 0), []],
    ["a model that takes one beside a video", caps(0, 3, 0, 1), ["character"]],
  ])("the video edit references for %s", (_, capabilities, edit) => {
    const lists = destination_lists(caps(1, 1, 1), capabilities);
    expect(lists.videoEditReferences).toEqual(edit);
    expect(lists.videoReferences).toEqual(["subject", "character", "style"]);
  });

  it("offers the selected video model's categories in the dialog", async () => {
    usePricingCatalogStore.setState({ models: [] });
    view();
    await openImage();
    fireEvent.click(screen.getByRole("button", { name: "Send to…" }));
    await screen.findByText("Send image to");
    const group = document.querySelector('[data-group="video-generation"]')!;
    const offered = destination_lists(selected_video_capabilities(useVideoGenerationStore.getState()), null).videoReferences;
    expect([...group.querySelectorAll("button[data-destination]")].map((b) => b.getAttribute("data-destination"))).toEqual([
      "first-frame",
      ...offered.map((id) => `video-${id}`),
    ]);
    expect(document.querySelectorAll('[data-group="image-generation"] button[data-destination]')).toHaveLength(10);
    expect(screen.getByText("Video Edit requires a video source. This image can be added as a reference.")).toBeTruthy();
  });
});

describe("the handoff", () => {
  const file = new File(["png"], "korvane-clean-edit-1.png", { type: "image/png" });
  it.each<[SendDestination, () => unknown, unknown[], string]>([
    [{ kind: "base-image" }, () => useImageWorkspaceStore.getState().setOriginalImage, [file], "generate"],
    [{ kind: "image-reference", category: "structure" }, () => useImageGenerationStore.getState().addReferenceImages, ["structure", [file]], "generate"],
    [{ kind: "first-frame" }, () => useVideoGenerationStore.getState().setFirstFrame, [file], "video-generate"],
    [{ kind: "video-reference", category: "style" }, () => useVideoGenerationStore.getState().addReferences, ["style", [file]], "video-generate"],
    [{ kind: "video-edit-reference", category: "subject" }, () => useVideoEditStore.getState().addReferences, ["subject", [file]], "video-edit"],
  ])("%o goes to its store, then its view", async (destination, action, args, view) => {
    const stores = [useImageWorkspaceStore, useImageGenerationStore, useVideoGenerationStore, useVideoEditStore] as const;
    for (const store of stores) {
      const state = store.getState() as unknown as Record<string, unknown>;
      for (const name of ["setOriginalImage", "addReferenceImages", "setFirstFrame", "addReferences"]) {
        if (typeof state[name] === "function") vi.spyOn(state as Record<string, () => Promise<void>>, name).mockResolvedValue();
      }
    }
    useSettingsStore.getState().setReferencesOpen(false);
    const enabledBefore = useImageGenerationStore.getState().categoryEnabled.structure;
    await hand_over(destination, file);
    expect(action()).toHaveBeenCalledWith(...args);
    const called = stores.flatMap((store) =>
      Object.values(store.getState() as unknown as Record<string, unknown>).filter((value) => vi.isMockFunction(value) && value.mock.calls.length > 0),
    );
    expect(called).toHaveLength(1);
    expect(useNavigationStore.getState().activeView).toBe(view);
    // Only an image reference opens the references section; none switches its category on.
    expect(useSettingsStore.getState().referencesOpen).toBe(destination.kind === "image-reference");
    expect(useImageGenerationStore.getState().categoryEnabled.structure).toBe(enabledBefore);
  });
});
