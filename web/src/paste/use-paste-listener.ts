// The main window's paste listener: a paste that carries files goes to the paste target
// (whatever element has the focus); any other paste goes on as usual.
//
// WebKitGTK gives the page a paste event whose own data is empty (no types, items or files),
// for text as for images; its default action still inserts text into a field. So a paste
// with empty data keeps its default, and the clipboard is read inside the handler (the
// program allows that for its own pages): an image found there goes to the paste target.

import { useEffect } from "react";
import { usePasteTargetStore } from "./paste-target-store";

type PasteEvent = Event & { clipboardData?: DataTransfer | null };

async function readClipboardImages(): Promise<File[]> {
  const items = await navigator.clipboard.read();
  const files: File[] = [];
  for (const item of items) {
    for (const type of item.types) {
      if (!type.startsWith("image/")) continue;
      const blob = await item.getType(type);
      files.push(new File([blob], `image.${type.slice("image/".length)}`, { type }));
    }
  }
  return files;
}

export function handlePaste(event: PasteEvent): void {
  const data = event.clipboardData;
  const files = Array.from(data?.files ?? []);
  if (files.length > 0) {
    event.preventDefault();
    usePasteTargetStore.getState().dispatchPaste(files);
    return;
  }
  const empty = !data || data.types.length === 0;
  if (!empty || typeof navigator.clipboard?.read !== "function") return;
  // A refused or failed read, or a clipboard without an image, pastes no image.
  readClipboardImages().then(
    (images) => {
      if (images.length > 0) usePasteTargetStore.getState().dispatchPaste(images);
    },
    () => undefined,
  );
}

export function usePasteListener(): void {
  useEffect(() => {
    window.addEventListener("paste", handlePaste);
    return () => window.removeEventListener("paste", handlePaste);
  }, []);
}
