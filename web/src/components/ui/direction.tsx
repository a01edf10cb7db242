// The interface's reading direction is the html element's `dir` (set by the language hook).
// Radix primitives read it from their DirectionProvider, which follows the attribute here.

import { DirectionProvider } from "@radix-ui/react-direction";
import { type ReactNode, useSyncExternalStore } from "react";

export type Direction = "ltr" | "rtl";

function documentDirection(): Direction {
  return document.documentElement.getAttribute("dir")?.toLowerCase() === "rtl" ? "rtl" : "ltr";
}

function subscribeToDirection(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["dir"] });
  return () => observer.disconnect();
}

export function useDocumentDirection(): Direction {
  return useSyncExternalStore(subscribeToDirection, documentDirection, () => "ltr");
}

export function DocumentDirectionProvider({ children }: { children: ReactNode }) {
  return <DirectionProvider dir={useDocumentDirection()}>{children}</DirectionProvider>;
}
