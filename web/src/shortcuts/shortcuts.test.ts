import { describe, expect, it } from "vitest";
import {
  DEFAULT_SHORTCUTS,
  SHORTCUT_ACTIONS,
  findShortcutAction,
  formatShortcut,
  isBlockedByDialog,
  isInTextField,
  matchesShortcut,
  shortcutConflicts,
  shortcutFromEvent,
} from "./shortcuts";

const press = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: !!mods.meta,
});

describe("shortcut bindings", () => {
  it("has the thirteen actions in order with their defaults", () => {
    expect(SHORTCUT_ACTIONS.map((s) => `${s.action}=${s.defaultBinding}`)).toEqual([
      "zoomIn=+",
      "zoomOut=-",
      "fitToWindow=0",
      "actualSize=1",
      "panLeft=Shift+ArrowLeft",
      "panRight=Shift+ArrowRight",
      "panUp=Shift+ArrowUp",
      "panDown=Shift+ArrowDown",
      "playPause= ",
      "previousFrame=,",
      "nextFrame=.",
      "markIn=[",
      "markOut=]",
    ]);
    expect(SHORTCUT_ACTIONS.every((s) => s.labelKey === s.action)).toBe(true);
  });

  it("turns presses into bindings, modifiers in a fixed order", () => {
    const cases: [ReturnType<typeof press>, string | null][] = [
      [press("Shift", { shift: true }), null],
      [press("Control", { ctrl: true }), null],
      [press("Alt", { alt: true }), null],
      [press("Meta", { meta: true }), null],
      [press("="), "+"],
      [press("_", { shift: true }), "Shift+-"],
      [press("+", { shift: true }), "Shift++"],
      [press("P", { shift: true }), "Shift+P"],
      [press(" "), " "],
      [press("k", { meta: true, shift: true, alt: true, ctrl: true }), "Ctrl+Alt+Shift+Meta+k"],
      [press("ArrowLeft", { shift: true }), "Shift+ArrowLeft"],
    ];
    for (const [event, binding] of cases) expect(shortcutFromEvent(event), JSON.stringify(event)).toBe(binding);
    expect(matchesShortcut(press("="), "+")).toBe(true);
    expect(matchesShortcut(press("Shift", { shift: true }), "Shift")).toBe(false);
  });

  it("finds the first action in list order whose binding matches", () => {
    const shared = { ...DEFAULT_SHORTCUTS, zoomIn: ",", nextFrame: "Ctrl+." };
    const cases: [ReturnType<typeof press>, Record<string, string>, string | null][] = [
      [press("="), DEFAULT_SHORTCUTS, "zoomIn"],
      [press("+"), DEFAULT_SHORTCUTS, "zoomIn"],
      [press("+", { shift: true }), DEFAULT_SHORTCUTS, null],
      [press("-"), DEFAULT_SHORTCUTS, "zoomOut"],
      [press("ArrowRight", { shift: true }), DEFAULT_SHORTCUTS, "panRight"],
      [press("ArrowRight"), DEFAULT_SHORTCUTS, null],
      [press(" "), DEFAULT_SHORTCUTS, "playPause"],
      [press("]"), DEFAULT_SHORTCUTS, "markOut"],
      // zoomIn now shares "," with previousFrame and, earlier in the list, wins.
      [press(","), shared, "zoomIn"],
      [press("="), shared, null],
      [press("."), shared, null],
      [press(".", { ctrl: true }), shared, "nextFrame"],
      [press("0"), { zoomIn: "" }, null],
      [press("0"), {}, null],
    ];
    for (const [event, bindings, action] of cases) {
      expect(findShortcutAction(event, bindings), JSON.stringify([event, bindings.zoomIn])).toBe(action);
    }
  });

  it("names the other actions that hold a binding", () => {
    const bindings = { ...DEFAULT_SHORTCUTS, markOut: ",", zoomOut: "," };
    expect(shortcutConflicts(",", "zoomIn", bindings)).toEqual(["zoomOut", "previousFrame", "markOut"]);
    expect(shortcutConflicts(",", "previousFrame", bindings)).toEqual(["zoomOut", "markOut"]);
    expect(shortcutConflicts("+", "zoomIn", DEFAULT_SHORTCUTS)).toEqual([]);
  });

  it("shows bindings with arrows and Space", () => {
    expect(formatShortcut("Shift+ArrowLeft")).toBe("Shift + ←");
    expect(formatShortcut(" ")).toBe("Space");
    expect(formatShortcut("Ctrl+Alt+ArrowUp")).toBe("Ctrl + Alt + ↑");
    expect(formatShortcut("+")).toBe("+");
    expect(formatShortcut("Shift++")).toBe("Shift + +");
    expect(formatShortcut("Shift")).toBe("Shift");
  });

  it("knows text fields and dialogs that keep presses from a viewer", () => {
    document.body.innerHTML = `
      <input id="i"><textarea id="t"></textarea><select id="s"></select>
      <div contenteditable="true"><span id="e">x</span></div><div contenteditable="false" id="ne"></div>
      <div id="viewer"></div>`;
    const byId = (id: string) => document.getElementById(id);
    for (const id of ["i", "t", "s", "e"]) expect(isInTextField(byId(id)), id).toBe(true);
    expect(isInTextField(byId("ne"))).toBe(false);
    expect(isInTextField(window)).toBe(false);
    expect(isBlockedByDialog(byId("viewer"))).toBe(false);

    const dialog = document.createElement("div");
    dialog.dataset.slot = "dialog-content";
    const inside = document.createElement("div");
    dialog.append(inside);
    document.body.append(dialog);
    expect(isBlockedByDialog(byId("viewer"))).toBe(true);
    expect(isBlockedByDialog(inside)).toBe(false);
    expect(isBlockedByDialog(null)).toBe(true);
    document.body.innerHTML = "";
  });
});
