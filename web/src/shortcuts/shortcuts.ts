// Turning key presses into bindings and bindings into the actions of the media viewers.
// The action list and its defaults live in state/shortcut-actions (the settings default).

import { SHORTCUT_ACTIONS, type ShortcutBindings } from "@/state/shortcut-actions";

export {
  DEFAULT_SHORTCUTS,
  SHORTCUT_ACTIONS,
  VIDEO_SHORTCUT_ACTIONS,
  VIEWPORT_SHORTCUT_ACTIONS,
  type ShortcutBindings,
  type ShortcutDefinition,
} from "@/state/shortcut-actions";

type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta"]);

// Keys written under another name, so that the same key matches with and without Shift on
// layouts where "+" and "-" share a key with "=" and "_".
const KEY_ALIASES: Record<string, string> = { "=": "+", _: "-" };

const KEY_DISPLAY: Record<string, string> = {
  ArrowLeft: "←",
  ArrowRight: "→",
  ArrowUp: "↑",
  ArrowDown: "↓",
  " ": "Space",
};

// The binding of a press, or null when the pressed key is itself a modifier.
export function shortcutFromEvent(event: KeyPress): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Meta");
  parts.push(KEY_ALIASES[event.key] ?? event.key);
  return parts.join("+");
}

export function matchesShortcut(event: KeyPress, binding: string): boolean {
  const pressed = shortcutFromEvent(event);
  return pressed !== null && pressed === binding;
}

// The first action in list order whose binding matches: a binding shared by two actions
// always yields the earlier one.
export function findShortcutAction(event: KeyPress, bindings: ShortcutBindings): string | null {
  const pressed = shortcutFromEvent(event);
  if (pressed === null) return null;
  return SHORTCUT_ACTIONS.find((s) => bindings[s.action] === pressed)?.action ?? null;
}

// The other actions, in list order, that hold `binding`.
export function shortcutConflicts(binding: string, action: string, bindings: ShortcutBindings): string[] {
  return SHORTCUT_ACTIONS.filter((s) => s.action !== action && bindings[s.action] === binding).map((s) => s.action);
}

// The parts of a binding: the modifiers, then the key (which may itself be "+").
function bindingParts(binding: string): string[] {
  const parts: string[] = [];
  let rest = binding;
  for (const modifier of ["Ctrl", "Alt", "Shift", "Meta"]) {
    if (rest.startsWith(`${modifier}+`) && rest.length > modifier.length + 1) {
      parts.push(modifier);
      rest = rest.slice(modifier.length + 1);
    }
  }
  parts.push(rest);
  return parts;
}

export function formatShortcut(binding: string): string {
  const parts = bindingParts(binding);
  const key = parts.pop() as string;
  return [...parts, KEY_DISPLAY[key] ?? key].join(" + ");
}

// Whether a key press aimed at this element belongs to text entry.
export function isInTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, select, [contenteditable='true']") !== null;
}

// Whether an open dialog keeps the key presses from `element`: the page's first dialog
// content does not contain it.
export function isBlockedByDialog(element: Element | null): boolean {
  const dialog = document.querySelector("[data-slot='dialog-content']");
  return dialog !== null && !(element !== null && dialog.contains(element));
}
