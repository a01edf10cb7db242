// The program's native GTK dialogs answered as a user would, with xdotool on the test display:
// the name of the focused window, key presses, and a file chooser answered by typing a path.
import { execFileSync } from "node:child_process";
import { until } from "./harness.mjs";

// Typing a path takes a while on a busy machine; the timeout only ends a hung xdotool.
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 60_000 }).trim();

// xdotool's answer, or null where it fails (no active window, a window that went away, a
// search that found nothing).
function query(...args) {
  try {
    return xdotool(...args);
  } catch {
    return null;
  }
}

export const activeWindowName = () => query("getactivewindow", "getwindowname");

// The visible windows of the process `pid` but those named `exceptName`.
function windowsOf(pid, exceptName) {
  const ids = query("search", "--onlyvisible", "--pid", pid)?.split("\n").filter(Boolean) ?? [];
  return ids.filter((id) => {
    const name = query("getwindowname", id);
    return name !== null && name !== exceptName;
  });
}

// Every visible named window with its process and the active one, for a failure message.
function windowReport() {
  const ids = query("search", "--onlyvisible", "--name", ".")?.split("\n").filter(Boolean) ?? [];
  const windows = ids.map((id) => `${id} pid ${query("getwindowpid", id)} "${query("getwindowname", id)}"`);
  return `active ${query("getactivewindow")}; windows: ${windows.join(", ")}`;
}

// The chooser that the program whose window has the focus now opens or has opened: a visible
// window of that process other than its main window, given the focus before it is answered.
// The window manager judges a new window's claim to the focus by the last real input the
// program saw, and clicks sent through the driver are none, so a chooser may well open
// behind the focused window; it is then activated as a click on it would.
async function focusedChooser(mainWindowName) {
  const pid = await until(() => query("getactivewindow", "getwindowpid"), "a focused window");
  const chooser = await until(() => windowsOf(pid, mainWindowName)[0] ?? null, "a native dialog").catch((error) => {
    throw new Error(`${error.message} (${windowReport()})`);
  });
  if (!(await giveFocus({ pid, chooser }, mainWindowName))) throw new Error(`the dialog closed before it had the focus (${windowReport()})`);
  return { pid, chooser };
}

// Activates the chooser, as a click on it would, until it has the focus: true then, false once
// it has closed.
async function giveFocus({ pid, chooser }, mainWindowName) {
  let polls = 0;
  const state = await until(() => {
    if (!windowsOf(pid, mainWindowName).includes(chooser)) return "closed";
    if (query("getactivewindow") === chooser) return "focused";
    if (polls++ % 20 === 0) query("windowactivate", chooser);
    return false;
  }, "the dialog to have the focus").catch((error) => {
    throw new Error(`${error.message} (${windowReport()})`);
  });
  return state === "focused";
}

// Whether the chooser has closed within `ms`.
async function closes({ pid, chooser }, mainWindowName, ms) {
  try {
    await until(() => !windowsOf(pid, mainWindowName).includes(chooser), "the dialog to close", ms);
    return true;
  } catch {
    return false;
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
// A chooser that has just mapped may still be realizing its widgets, and keys it gets then are
// dropped (GTK warns that the widget was not realized for the event): while it stays open, the
// whole answer is sent again, each time from the same state, so a repeat cannot add to a half
// typed path.
export async function answerDialog(mainWindowName, typed, { location = false } = {}) {
  const dialog = await focusedChooser(mainWindowName);
  const back = () => until(() => activeWindowName() === mainWindowName, "the main window to have the focus again");
  const ATTEMPTS = 3;
  for (let attempt = 1; !(await sendAnswer(dialog, mainWindowName, typed, location)); attempt++) {
    if (attempt === ATTEMPTS) {
      if (typed !== null) xdotool("key", "Escape");
      throw new Error(`the dialog did not close after ${ATTEMPTS} answers (${windowReport()})`);
    }
    if (!(await giveFocus(dialog, mainWindowName))) break;
  }
  await back();
}

// One answer to the focused chooser; true once it has closed.
async function sendAnswer(dialog, mainWindowName, typed, location) {
  if (typed === null) {
    xdotool("key", "Escape");
    return closes(dialog, mainWindowName, 30_000);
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
  // Closing takes a while on a busy machine, and a key sent after the chooser has gone lands
  // in the main window, so each key is awaited at length, but a folder chooser's Return, which
  // normally leaves it open.
  const confirms = location ? [["Return", 4_000], ["alt+o", 30_000], ["alt+o", 30_000]] : [["Return", 30_000], ["Return", 30_000]];
  for (const [key, ms] of confirms) {
    if (!windowsOf(dialog.pid, mainWindowName).includes(dialog.chooser)) return true;
    // A key sent while the main window has the focus would land in the page.
    if (activeWindowName() === mainWindowName) return false;
    xdotool("key", "--clearmodifiers", key);
    if (await closes(dialog, mainWindowName, ms)) return true;
  }
  return false;
}
