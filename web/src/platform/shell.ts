// Opens an address (or a path) with the system's default handler, through the shell plugin.
// Resolves when the plugin has answered; rejects with the plugin's error.

import { invoke } from "./transport";

export function openExternal(path: string, openWith?: string): Promise<void> {
  return invoke<void>("plugin:shell|open", { path, with: openWith });
}
