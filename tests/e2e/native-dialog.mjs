// The program's native GTK dialogs answered as a user would, with xdotool on the test display:
// the name of the focused window, key presses, and a file chooser answered by typing a path.
import { execFileSync } from "node:child_process";
import { until } from "./harness.mjs";

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10_000 }).trim();

export function activeWindowName() {
  try {
    return xdotool("getactivewindow", "getwindowname");
  } catch {
    return null;
  }
}

// The name of the program's window, once it has the focus.
export const mainWindowName = () => until(activeWindowName, "the main window to have the focus");

export function pressKeys(keys) {
  xdotool("key", "--clearmodifiers", keys);
}

// Answers the GTK chooser that is about to take the focus from `mainWindowName`: types the
// full path into its name field (a save dialog) or its location field (Ctrl+L, with
// `location`: an open or folder dialog) and confirms. `typed` null cancels with Escape.
export async function answerDialog(mainWindowName, typed, { location = false } = {}) {
  await until(() => {
    const name = activeWindowName();
    return name !== null && name !== mainWindowName;
  }, "a native dialog");
  if (typed === null) {
    xdotool("key", "Escape");
    await until(() => activeWindowName() === mainWindowName, "the dialog to close", 10_000);
    return;
  }
  // An open dialog starts on its recent files, where a typed path opens nothing: it goes to
  // the home folder (Alt+Home) first.
  if (location) {
    xdotool("key", "--clearmodifiers", "alt+Home");
    xdotool("key", "--clearmodifiers", "ctrl+l");
  }
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "10", typed);
  // Return takes a typed file. A folder chooser enters a typed folder instead and then needs
  // its accept button (Alt+O); a save dialog that has not taken the name gets Return again.
  const confirms = location ? ["Return", "alt+o", "alt+o"] : ["Return", "Return", "Return"];
  for (const key of confirms) {
    xdotool("key", "--clearmodifiers", key);
    try {
      await until(() => activeWindowName() === mainWindowName, "the dialog to close", 4_000);
      return;
    } catch {
      // Still open: try the next key.
    }
  }
  xdotool("key", "Escape");
  throw new Error("the dialog did not close");
}
