// The keyboard shortcut actions of the media viewers, in order of precedence: when two
// actions share a binding the earlier one wins. A binding is "Ctrl+", "Alt+", "Shift+",
// "Meta+" (in this order, each optional) followed by the key as the browser reports it.

export interface ShortcutDefinition {
  action: string;
  // The last part of the catalogue key "shortcuts.actions.{labelKey}".
  labelKey: string;
  defaultBinding: string;
}

const definition = (action: string, defaultBinding: string): ShortcutDefinition => ({
  action,
  labelKey: action,
  defaultBinding,
});

export const VIEWPORT_SHORTCUT_ACTIONS: readonly ShortcutDefinition[] = [
  definition("zoomIn", "+"),
  definition("zoomOut", "-"),
  definition("fitToWindow", "0"),
  definition("actualSize", "1"),
  definition("panLeft", "Shift+ArrowLeft"),
  definition("panRight", "Shift+ArrowRight"),
  definition("panUp", "Shift+ArrowUp"),
  definition("panDown", "Shift+ArrowDown"),
];

export const VIDEO_SHORTCUT_ACTIONS: readonly ShortcutDefinition[] = [
  definition("playPause", " "),
  definition("previousFrame", ","),
  definition("nextFrame", "."),
  definition("markIn", "["),
  definition("markOut", "]"),
];

export const SHORTCUT_ACTIONS: readonly ShortcutDefinition[] = [...VIEWPORT_SHORTCUT_ACTIONS, ...VIDEO_SHORTCUT_ACTIONS];

export type ShortcutBindings = Record<string, string>;

export const DEFAULT_SHORTCUTS: Readonly<ShortcutBindings> = Object.freeze(
  Object.fromEntries(SHORTCUT_ACTIONS.map((s) => [s.action, s.defaultBinding])),
);
