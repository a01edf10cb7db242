// Helpers of the settings page suites: the settings file written before a launch, the page
// opened from the sidebar, real clicks, the native GTK choosers answered with xdotool, and
// screenshots taken once the page has drawn.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const shotsDir = path.join(path.dirname(process.env.KORVANE_BINARY ?? "../../build/korvane"), "e2e-screenshots");
export const english = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
export const persian = JSON.parse(readFileSync(new URL("../../locales/fa/common.json", import.meta.url), "utf8"));

export const appData = (folders) => path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop");

export function writeSettings(folders, state) {
  mkdirSync(appData(folders), { recursive: true });
  writeFileSync(
    path.join(appData(folders), "settings.json"),
    JSON.stringify({ "korvane-settings": JSON.stringify({ state, version: 1 }) }),
  );
}

// The settings as the program last stored them.
export function storedSettings(folders) {
  const file = path.join(appData(folders), "settings.json");
  if (!existsSync(file)) return null;
  return JSON.parse(JSON.parse(readFileSync(file, "utf8"))["korvane-settings"]).state;
}

export async function until(what, check, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10_000 }).trim();

export function activeWindowName() {
  try {
    return xdotool("getactivewindow", "getwindowname");
  } catch {
    return null;
  }
}

export function pressKeys(keys) {
  xdotool("key", "--clearmodifiers", keys);
}

// Answers the GTK chooser that is about to take the focus from `mainWindowName`: types the
// full path into its name field (a save dialog) or its location field (Ctrl+L, an open
// dialog) and confirms. `typed` null cancels with Escape.
export async function answerDialog(mainWindowName, typed, { location = false } = {}) {
  await until("a native dialog", () => {
    const name = activeWindowName();
    return name !== null && name !== mainWindowName;
  });
  if (typed === null) {
    xdotool("key", "Escape");
    await until("the dialog to close", () => activeWindowName() === mainWindowName, 10_000);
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
  // Return opens a typed file; a folder chooser enters a typed folder instead, and then takes
  // its accept button (Alt+O) to choose the folder it shows.
  for (const key of ["Return", "alt+o", "alt+o"]) {
    xdotool("key", "--clearmodifiers", key);
    try {
      await until("the dialog to close", () => activeWindowName() === mainWindowName, 4_000);
      return;
    } catch {
      // Still open: the chooser entered the folder.
    }
  }
  xdotool("key", "Escape");
  throw new Error("the dialog did not close");
}

// Clicks (with real pointer events) the first visible element matching `selector` whose text
// is `text`, retrying while it is still moving in.
export async function clickText(driver, text, selector = "button") {
  const element = await until(`a control reading ${text}`, () =>
    driver.executeScript(
      `return [...document.querySelectorAll(arguments[1])].find((e) => e.textContent.trim() === arguments[0] && e.offsetParent !== null) ?? null;`,
      text,
      selector,
    ),
  );
  await clickElement(element);
}

export async function clickElement(element) {
  await until("a clickable element", async () => {
    try {
      await element.click();
      return true;
    } catch (error) {
      if (error.name !== "ElementNotInteractableError" && error.name !== "ElementClickInterceptedError") throw error;
      return false;
    }
  });
}

export async function clickCss(driver, css) {
  const element = await until(`an element ${css}`, () => driver.executeScript("return document.querySelector(arguments[0])", css));
  await clickElement(element);
}

// Opens the settings page from the sidebar entry, whose text is `label`.
export async function openSettings(driver, label) {
  await clickText(driver, label, '[data-sidebar="menu-button"]');
  await until("the settings page", () => driver.executeScript(`return !!document.querySelector('[data-slot="settings-view"]')`));
}

export async function screenshot(driver, name) {
  await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(path.join(shotsDir, `${name}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
}
