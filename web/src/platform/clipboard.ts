import { invoke } from "./transport";

// The clipboard's text (used to paste an API key).
export function readClipboardText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text");
}
