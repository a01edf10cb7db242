// Activation links: "korvane://activate?key=<API key>", opened from the product's web page.
// The program hands the links it was started with, and those of every later start, to the
// deep-link plugin; the account view opens for every link, and a well-formed one connects
// its key (after asking, when another key is stored).

import { useEffect } from "react";
import { create } from "zustand";
import { report_client_error } from "@/lib/client-log";
import { get_api_key } from "@/platform/commands";
import { getCurrentDeepLinks, onDeepLinks } from "@/platform/deep-link";
import type { UnlistenFn } from "@/platform/events";
import { useNavigationStore } from "@/state/navigation-store";
import { useAccountStore } from "./account-store";
import { looks_like_api_key } from "./api-client";

export interface PendingActivationState {
  // A key from a link waiting for the user to confirm that it replaces the stored one.
  pendingKey: string | null;
  // The last link was not a valid activation link.
  malformedLink: boolean;
  setPendingKey: (key: string | null) => void;
  setMalformedLink: (malformed: boolean) => void;
}

export const usePendingActivationStore = create<PendingActivationState>()((set) => ({
  pendingKey: null,
  malformedLink: false,
  setPendingKey: (pendingKey) => set({ pendingKey }),
  setMalformedLink: (malformedLink) => set({ malformedLink }),
}));

// The key of an activation link, or null: the scheme "korvane", the host (or, for a link
// without "//", the path without its leading slashes) "activate" in any letter case, and a
// `key` parameter that has the shape of an API key once trimmed.
export function parse_activation_link(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "korvane:") return null;
  const target = url.host !== "" ? url.host : url.pathname.replace(/^\/+/, "");
  if (target.toLowerCase() !== "activate") return null;
  const key = url.searchParams.get("key")?.trim() ?? "";
  return key !== "" && looks_like_api_key(key) ? key : null;
}

// Shows the account view, then connects the link's key: at once when no key or the same key
// is stored, after the user's confirmation when another key is.
export async function handle_activation_link(text: string): Promise<void> {
  useNavigationStore.getState().setActiveView("account");
  const key = parse_activation_link(text);
  const pending = usePendingActivationStore.getState();
  if (key === null) {
    pending.setMalformedLink(true);
    return;
  }
  let stored: string | null;
  try {
    stored = await get_api_key();
  } catch (error) {
    // Without knowing what is stored, ask as if another key were.
    report_client_error("account: read key", typeof error === "string" ? error : "keyring request failed");
    pending.setPendingKey(key);
    return;
  }
  if (stored && stored !== key) {
    pending.setPendingKey(key);
    return;
  }
  await useAccountStore.getState().connect(key);
}

// The links the program was started with stay recorded for the whole run, and a reload of
// the page asks for them again: each one is handled once per run. The page's session storage
// lives as long as the program; it keeps a digest of each link, never the key inside it.
const HANDLED_LINKS_KEY = "korvane-handled-activation-links";

// FNV-1a, 64 bits: enough to tell this run's few links apart.
function linkDigest(link: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(link)) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16);
}

function handledLinks(): string[] {
  try {
    const list: unknown = JSON.parse(sessionStorage.getItem(HANDLED_LINKS_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((item): item is string => typeof item === "string") : [];
  } catch {
    return [];
  }
}

function markHandled(link: string): void {
  try {
    const list = handledLinks();
    const digest = linkDigest(link);
    if (!list.includes(digest)) sessionStorage.setItem(HANDLED_LINKS_KEY, JSON.stringify([...list, digest]));
  } catch {
    // Without session storage a reload may handle the start-up link again.
  }
}

function handleFirst(links: string[] | null | undefined, skipHandled: boolean): void {
  const first = links?.[0];
  if (typeof first !== "string" || first === "") return;
  if (skipHandled && handledLinks().includes(linkDigest(first))) return;
  markHandled(first);
  void handle_activation_link(first);
}

// Start-up hook of the main window: handles the first link the program was started with, then
// the first link of every later activation; further links of one list are ignored.
export function useDeepLinks(): void {
  useEffect(() => {
    let active = true;
    let unlisten: UnlistenFn | null = null;
    getCurrentDeepLinks().then(
      (links) => {
        if (active) handleFirst(links, true);
      },
      () => undefined,
    );
    onDeepLinks((links) => {
      if (active) handleFirst(links, false);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
}

let restoreStarted = false;

// Start-up hook of the main window: restores the account from the stored key, once per page.
export function useAccountRestore(): void {
  useEffect(() => {
    if (restoreStarted) return;
    restoreStarted = true;
    void useAccountStore.getState().restoreOnStartup();
  }, []);
}
