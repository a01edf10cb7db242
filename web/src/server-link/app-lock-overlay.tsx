// The app lock: while a check says the version must be updated or is no longer supported,
// a layer over the whole window that nothing behind can be reached through. Everything else
// on the page is made inert (no pointer, no focus), focus is moved into the layer, and key
// presses stop at the window before any shortcut of the shell or a view sees them; the
// layer's own buttons still work by keyboard, since their activation is the browser's default
// action.

import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useAppLockStore } from "./app-lock-store";
import { DeprecatedVersionScreen } from "./deprecated-version-screen";
import { UpdateRequiredScreen } from "./update-required-screen";

function useEverythingElseInert(layer: React.RefObject<HTMLDivElement | null>): void {
  useEffect(() => {
    const own = layer.current;
    if (!own) return;
    const made: Element[] = [];
    const makeInert = (element: Element) => {
      if (element === own || element.hasAttribute("inert")) return;
      element.setAttribute("inert", "");
      made.push(element);
    };
    for (const child of Array.from(document.body.children)) makeInert(child);
    // Portals opened later (a tooltip, a dialog) land beside the layer: they go inert too.
    const observer = new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) if (node instanceof Element) makeInert(node);
    });
    observer.observe(document.body, { childList: true });
    const stopKeys = (event: KeyboardEvent) => event.stopPropagation();
    window.addEventListener("keydown", stopKeys, true);
    window.addEventListener("keyup", stopKeys, true);
    own.focus();
    return () => {
      observer.disconnect();
      window.removeEventListener("keydown", stopKeys, true);
      window.removeEventListener("keyup", stopKeys, true);
      for (const element of made) element.removeAttribute("inert");
    };
  }, [layer]);
}

export function AppLockOverlay() {
  const blocked = useAppLockStore((s) => s.blocked);
  const reason = useAppLockStore((s) => s.reason);
  if (!blocked) return null;
  return createPortal(<LockLayer deprecated={reason === "deprecated"} />, document.body);
}

function LockLayer({ deprecated }: { deprecated: boolean }) {
  const layer = useRef<HTMLDivElement>(null);
  useEverythingElseInert(layer);
  return (
    <div
      ref={layer}
      tabIndex={-1}
      role="alertdialog"
      aria-modal="true"
      data-app-lock={deprecated ? "deprecated" : "update_required"}
      className="fixed inset-0 z-[100] flex items-center justify-center overflow-y-auto bg-background/98 p-6 outline-none backdrop-blur-sm"
    >
      {deprecated ? <DeprecatedVersionScreen /> : <UpdateRequiredScreen />}
    </div>
  );
}
