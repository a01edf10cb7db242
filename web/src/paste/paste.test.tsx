import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { WithEnglish, englishI18n } from "@/test/english";
import { ImageDropZone, type ImageDropZoneProps } from "./image-drop-zone";
import { usePasteTargetStore } from "./paste-target-store";
import { splitImageFiles } from "./split-image-files";
import { handlePaste, usePasteListener } from "./use-paste-listener";

const png = (name = "a.png") => new File(["png"], name, { type: "image/png" });
const jpeg = (name = "b.jpg") => new File(["jpg"], name, { type: "image/jpeg" });
const pdf = (name = "c.pdf") => new File(["pdf"], name, { type: "application/pdf" });

const names = (files: File[]) => files.map((f) => f.name);

// jsdom has no ClipboardEvent: a plain cancelable event with the data WebKit would attach.
function pasteEvent(data: { files?: File[]; types?: string[] } | null) {
  const event = new Event("paste", { bubbles: true, cancelable: true }) as Event & {
    clipboardData: DataTransfer | null;
  };
  const transfer = data && { files: data.files ?? [], types: data.types ?? (data.files?.length ? ["Files"] : []) };
  event.clipboardData = transfer as unknown as DataTransfer | null;
  return event;
}

const resetStore = () =>
  usePasteTargetStore.setState({ activeTargetId: null, defaultTargetId: null, handlers: {} });

describe("splitImageFiles", () => {
  it("keeps the images in order and says when everything was refused", () => {
    const cases: [File[], string[], boolean][] = [
      [[], [], false],
      [[pdf()], [], true],
      [[pdf(), png(), new File([""], "x", { type: "" }), jpeg()], ["a.png", "b.jpg"], false],
      [[new File([""], "v.mp4", { type: "video/mp4" }), new File([""], "s.svg", { type: "image/svg+xml" })], ["s.svg"], false],
    ];
    for (const [files, images, rejected] of cases) {
      const split = splitImageFiles(files);
      expect([names(split.images), split.rejectedEverything]).toEqual([images, rejected]);
    }
  });
});

describe("paste routing", () => {
  beforeEach(resetStore);

  it("goes to the focused zone, else the default one, else nowhere", () => {
    const store = usePasteTargetStore.getState();
    const a = vi.fn();
    const b = vi.fn();
    store.dispatchPaste([png()]);
    store.registerTarget("a", a, true);
    store.registerTarget("b", b, false);
    store.dispatchPaste([png()]);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 0]);

    store.setActiveTarget("b");
    store.dispatchPaste([png()]);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 1]);

    // Registering again ends the zone's time as the active target.
    store.unregisterTarget("b");
    store.registerTarget("b", b, false);
    expect(usePasteTargetStore.getState().activeTargetId).toBeNull();
    store.dispatchPaste([png()]);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([2, 1]);

    store.unregisterTarget("a");
    expect(usePasteTargetStore.getState().defaultTargetId).toBeNull();
    store.dispatchPaste([png()]);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([2, 1]);
    // An active id without a handler drops the files too.
    store.setActiveTarget("gone");
    store.dispatchPaste([png()]);
    expect(b.mock.calls.length).toBe(1);
  });

  it("takes over a paste with files wherever the focus is and leaves text pastes alone", () => {
    const target = vi.fn();
    usePasteTargetStore.getState().registerTarget("z", target, true);
    const withFiles = pasteEvent({ files: [png(), jpeg()] });
    handlePaste(withFiles);
    expect(withFiles.defaultPrevented).toBe(true);
    expect(names(target.mock.calls[0][0])).toEqual(["a.png", "b.jpg"]);

    const text = pasteEvent({ types: ["text/plain"] });
    handlePaste(text);
    expect(text.defaultPrevented).toBe(false);
    expect(target).toHaveBeenCalledTimes(1);
  });

  it("reads the image from the clipboard when the paste event carries no data", async () => {
    const target = vi.fn();
    usePasteTargetStore.getState().registerTarget("z", target, true);
    const blob = new Blob(["png"], { type: "image/png" });
    const read = vi.fn(async () => [
      { types: ["text/html", "image/png"], getType: async (type: string) => (type === "image/png" ? blob : new Blob()) },
    ]);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { read } });
    try {
      const empty = pasteEvent({});
      handlePaste(empty);
      expect(read).toHaveBeenCalledTimes(1);
      // The webview's own paste still inserts text into a field; an image it cannot insert.
      expect(empty.defaultPrevented).toBe(false);
      await vi.waitFor(() => expect(target).toHaveBeenCalledTimes(1));
      const [file] = target.mock.calls[0][0] as File[];
      expect([file.name, file.type, file.size]).toEqual(["image.png", "image/png", 3]);

      // A refused read, or a clipboard without an image, reaches nobody.
      read.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
      handlePaste(pasteEvent({}));
      read.mockResolvedValueOnce([{ types: ["text/plain"], getType: async () => new Blob() }]);
      handlePaste(pasteEvent({}));
      await act(async () => undefined);
      expect(target).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("the listener lives as long as its component", () => {
    const target = vi.fn();
    usePasteTargetStore.getState().registerTarget("z", target, true);
    function Root() {
      usePasteListener();
      return null;
    }
    const { unmount } = render(<Root />);
    window.dispatchEvent(pasteEvent({ files: [png()] }));
    unmount();
    window.dispatchEvent(pasteEvent({ files: [png()] }));
    expect(target).toHaveBeenCalledTimes(1);
  });
});

describe("ImageDropZone", () => {
  beforeEach(resetStore);

  const paste = (...files: File[]) => act(() => usePasteTargetStore.getState().dispatchPaste(files));

  function Zone(props: Partial<ImageDropZoneProps> & { name: string }) {
    const { name, ...rest } = props;
    return <ImageDropZone onFilesSelected={() => undefined} label={name} {...rest} />;
  }

  it("the default zone receives pastes until another zone is focused", () => {
    const base = vi.fn();
    const reference = vi.fn();
    render(
      <>
        <Zone name="Base image" onFilesSelected={base} isDefaultPasteTarget />
        <Zone name="Reference" onFilesSelected={reference} />
      </>,
      { wrapper: WithEnglish },
    );
    const baseZone = screen.getByRole("button", { name: "Base image" });
    const referenceZone = screen.getByRole("button", { name: "Reference" });
    expect(baseZone.dataset.pasteTarget).toBe("true");
    paste(png());
    expect(base).toHaveBeenCalledTimes(1);

    fireEvent.focus(referenceZone);
    fireEvent.blur(referenceZone);
    expect([baseZone.dataset.pasteTarget, referenceZone.dataset.pasteTarget]).toEqual([undefined, "true"]);
    paste(png(), jpeg());
    expect(names(reference.mock.calls[0][0])).toEqual(["a.png"]);
    expect(base).toHaveBeenCalledTimes(1);
  });

  it("delivers every image when multiple, only images, and calls onRejected when none is left", () => {
    const selected = vi.fn();
    const rejected = vi.fn();
    render(<Zone name="Refs" multiple onFilesSelected={selected} onRejected={rejected} isDefaultPasteTarget />, {
      wrapper: WithEnglish,
    });
    paste(png(), pdf(), jpeg());
    expect(names(selected.mock.calls[0][0])).toEqual(["a.png", "b.jpg"]);
    paste(pdf());
    expect(rejected).toHaveBeenCalledTimes(1);
    expect(selected).toHaveBeenCalledTimes(1);

    const zone = screen.getByRole("button", { name: "Refs" });
    fireEvent.drop(zone, { dataTransfer: { files: [jpeg("dropped.jpg")] } });
    expect(names(selected.mock.calls[1][0])).toEqual(["dropped.jpg"]);
    fireEvent.dragOver(zone, { dataTransfer: { files: [] } });
    expect(zone.dataset.dragging).toBe("true");
    fireEvent.dragLeave(zone);
    expect(zone.dataset.dragging).toBeUndefined();
  });

  it("the file dialog opens on click, Enter and Space and delivers the same file twice", () => {
    const selected = vi.fn();
    render(<Zone name="Pick" onFilesSelected={selected} />, { wrapper: WithEnglish });
    const zone = screen.getByRole("button", { name: "Pick" });
    const input = zone.querySelector("input[type=file]") as HTMLInputElement;
    expect(input.accept).toBe("image/*");
    const opened = vi.spyOn(input, "click");
    fireEvent.click(zone);
    fireEvent.keyDown(zone, { key: "Enter" });
    fireEvent.keyDown(zone, { key: " " });
    fireEvent.keyDown(zone, { key: "a" });
    expect(opened).toHaveBeenCalledTimes(3);

    const file = png("same.png");
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(input, "files", { value: [file], configurable: true });
      fireEvent.change(input);
    }
    expect(selected).toHaveBeenCalledTimes(2);
    expect(input.value).toBe("");
  });

  it("a disabled zone ignores everything, also as the paste target", () => {
    const selected = vi.fn();
    const rejected = vi.fn();
    render(<Zone name="Off" disabled onFilesSelected={selected} onRejected={rejected} isDefaultPasteTarget />, {
      wrapper: WithEnglish,
    });
    const zone = screen.getByRole("button", { name: "Off" });
    expect([zone.tabIndex, zone.getAttribute("aria-disabled")]).toEqual([-1, "true"]);
    const opened = vi.spyOn(zone.querySelector("input") as HTMLInputElement, "click");
    fireEvent.click(zone);
    paste(png());
    paste(pdf());
    expect([opened.mock.calls.length, selected.mock.calls.length, rejected.mock.calls.length]).toEqual([0, 0, 0]);
  });

  it("leaves the store when it unmounts, and registers again when its handler changes", () => {
    const first = vi.fn();
    function Switcher() {
      const [handler, setHandler] = useState(() => first);
      return (
        <>
          <Zone name="Z" onFilesSelected={handler} />
          <button type="button" onClick={() => setHandler(() => vi.fn())}>
            swap
          </button>
        </>
      );
    }
    const { unmount } = render(<Switcher />, { wrapper: WithEnglish });
    const zone = screen.getByRole("button", { name: "Z" });
    fireEvent.focus(zone);
    expect(usePasteTargetStore.getState().activeTargetId).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "swap" }));
    expect(usePasteTargetStore.getState().activeTargetId).toBeNull();
    unmount();
    expect(usePasteTargetStore.getState().handlers).toEqual({});
    // The default label when none is given.
    render(<ImageDropZone onFilesSelected={() => undefined} clickable={false} />, { wrapper: WithEnglish });
    const plain = document.querySelector("[data-slot='image-drop-zone']")!;
    expect([plain.getAttribute("role"), plain.getAttribute("aria-label")]).toEqual([
      null,
      englishI18n.t("imageDropZone.defaultLabel"),
    ]);
  });
});
