// Whether the page runs inside the program (its transport is installed) or in a plain
// browser, where the features that need the native side take their browser paths.

import { hasTransport } from "./transport";

export function isNativeShell(): boolean {
  return hasTransport();
}
