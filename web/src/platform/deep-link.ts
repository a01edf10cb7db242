// Links of the `korvane` scheme. The deep-link plugin records the link the program was last
// activated with, and sends every later activation as "deep-link://new-url".

import { type UnlistenFn, listen } from "./events";
import { invoke } from "./transport";

export const DEEP_LINK_EVENT = "deep-link://new-url";

export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export function onDeepLinks(handler: (urls: string[] | null) => void): Promise<UnlistenFn> {
  return listen<string[] | null>(DEEP_LINK_EVENT, (event) => handler(event.payload));
}
