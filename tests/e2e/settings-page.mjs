// Helpers of the settings page suites: the settings as the program stored them, the page
// opened from the sidebar and real clicks.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { SHOWN_IN_PAGE, appData, settled, until } from "./harness.mjs";

export const english = JSON.parse(readFileSync(new URL("../../locales/en/common.json", import.meta.url), "utf8"));
export const persian = JSON.parse(readFileSync(new URL("../../locales/fa/common.json", import.meta.url), "utf8"));

// The settings as the program last stored them.
export function storedSettings(folders) {
  const file = path.join(appData(folders), "settings.json");
  if (!existsSync(file)) return null;
  return JSON.parse(JSON.parse(readFileSync(file, "utf8"))["korvane-settings"]).state;
}

// The first visible element matching `selector` whose text is `text`, once there is one.
export function visibleByText(driver, text, selector) {
  return until(() =>
    driver.executeScript(
      `const shown = ${SHOWN_IN_PAGE};
       return [...document.querySelectorAll(arguments[1])].find((e) => shown(e.textContent).trim() === arguments[0] && e.offsetParent !== null) ?? null;`,
      text,
      selector,
    ),
    `a control reading ${text}`,
  );
}

// Clicks (with real pointer events) the first visible element matching `selector` whose text
// is `text`, retrying while it is still moving in.
export async function clickText(driver, text, selector = "button") {
  await clickElement(await visibleByText(driver, text, selector));
}

// Clicks `element` once it keeps its place (see `settled`): a sidebar group unfolding moves
// the entries under it.
export async function clickElement(element) {
  await settled(element.getDriver(), element);
  await until(async () => {
    try {
      await element.click();
      return true;
    } catch (error) {
      if (error.name !== "ElementNotInteractableError" && error.name !== "ElementClickInterceptedError") throw error;
      return false;
    }
  }, "a clickable element");
}

export async function clickCss(driver, css) {
  const element = await until(() => driver.executeScript("return document.querySelector(arguments[0])", css), `an element ${css}`);
  await clickElement(element);
}

// Opens the settings page from the sidebar entry, whose text is `label`.
export async function openSettings(driver, label) {
  await clickText(driver, label, '[data-sidebar="menu-button"]');
  await until(() => driver.executeScript(`return !!document.querySelector('[data-slot="settings-view"]')`), "the settings page");
}

