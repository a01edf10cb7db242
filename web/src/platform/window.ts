// Window operations of the window and webview plugins. Positions and sizes are physical
// pixels. The page's own window is told apart by its address: the capture overlay is loaded
// with "?window=capture-overlay", every other page is the main window.

import { invoke } from "./transport";

export const MAIN_WINDOW = "main";
export const CAPTURE_OVERLAY_WINDOW = "capture-overlay";

export function currentWindowLabel(search: string = window.location.search): string {
  return new URLSearchParams(search).get("window") === CAPTURE_OVERLAY_WINDOW
    ? CAPTURE_OVERLAY_WINDOW
    : MAIN_WINDOW;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface WebviewWindowOptions {
  label: string;
  url: string;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  resizable?: boolean;
  shadow?: boolean;
  focus?: boolean;
  visible?: boolean;
}

// Labels of every open window.
export function getAllWindows(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows");
}

// Resolves once the window exists; rejects with the framework's error when it cannot be made.
export function createWebviewWindow(options: WebviewWindowOptions): Promise<void> {
  return invoke<void>("plugin:webview|create_webview_window", { options });
}

export function setPosition(label: string, position: PhysicalPosition): Promise<void> {
  return invoke<void>("plugin:window|set_position", { label, value: { Physical: position } });
}

export function setSize(label: string, size: PhysicalSize): Promise<void> {
  return invoke<void>("plugin:window|set_size", { label, value: { Physical: size } });
}

export function outerPosition(label: string): Promise<PhysicalPosition> {
  return invoke<PhysicalPosition>("plugin:window|outer_position", { label });
}

export function showWindow(label: string): Promise<void> {
  return invoke<void>("plugin:window|show", { label });
}

export function hideWindow(label: string): Promise<void> {
  return invoke<void>("plugin:window|hide", { label });
}

export function closeWindow(label: string): Promise<void> {
  return invoke<void>("plugin:window|close", { label });
}

export function setFocus(label: string): Promise<void> {
  return invoke<void>("plugin:window|set_focus", { label });
}

// The program's package version.
export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
