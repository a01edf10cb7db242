export { ShortcutEditor, ShortcutsDialog } from "./shortcut-editor";
export { findShortcutAction, formatShortcut, isBlockedByDialog, isInTextField } from "./shortcuts";
