// What the presets suites share: the sidebar's presets group and its two dialogs as the page
// shows them, and the personal presets the stand-in holds for the account.
import { requestJson } from "../fixtures/api-server/client.mjs";
import { KEY } from "./image-generation-steps.mjs";
import { SHOWN_IN_PAGE, until } from "./harness.mjs";

// Clicks the first element under `selector` whose text (or accessible label) is `text`.
export async function clickText(driver, selector, text, what = `"${text}"`) {
  await until(
    () =>
      driver.executeScript(
        `const shown = ${SHOWN_IN_PAGE};
         const found = [...document.querySelectorAll(arguments[0])].find((e) =>
           shown(e.getAttribute("aria-label") ?? e.textContent.trim()) === arguments[1] && !e.disabled);
         if (found) found.click();
         return !!found;`,
        selector,
        text,
      ),
    what,
    60_000,
  );
}

export const click = (driver, selector, what = selector) =>
  until(
    () => driver.executeScript("const e = document.querySelector(arguments[0]); if (e && !e.disabled) e.click(); return !!e && !e.disabled;", selector),
    what,
    60_000,
  );

// Sets a text field the way typing does, so that React sees the change.
export const typeInto = async (driver, selector, text) => {
  const field = await driver.findElement({ css: selector });
  await field.clear();
  await field.sendKeys(text);
};

export const chipTexts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-chip] [data-slot=chip-label]')].map((c) => c.textContent)");

export const dialogText = (driver, name) =>
  driver.executeScript(`return document.querySelector('[data-dialog="${name}"]')?.innerText ?? null`);

// The "Presets" group with "My Presets": the account is connected and its presets fetched.
export const waitForPersonalPresets = (driver) =>
  until(() => driver.executeScript("return !!document.querySelector('[data-slot=preset-chip-bar] [data-action=personal]')"), "the My Presets button", 60_000);

export const openPersonalPresets = async (driver) => {
  await click(driver, "[data-slot=preset-chip-bar] [data-action=personal]", "the My Presets button");
  await until(() => dialogText(driver, "personal-presets"), "the personal presets dialog", 30_000);
};

export async function openLibrary(driver) {
  await click(driver, "[data-slot=preset-chip-bar] [data-action=browse]", "the browse button");
  await until(() => dialogText(driver, "preset-library"), "the preset library", 30_000);
}

export const closeDialog = (driver) =>
  driver.executeScript("document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");

export async function dialogGone(driver, name) {
  await until(async () => (await dialogText(driver, name)) === null, `the ${name} dialog to close`, 30_000);
}

// The account's personal presets as the stand-in answers them.
export async function serverPresets(server) {
  const answer = await requestJson(`${server.origin}/v1/me/presets`, { headers: { "X-Korvane-Api-Key": KEY } });
  return answer.json.presets;
}

// Changes a personal preset as another device would.
export async function patchElsewhere(server, preset, changes) {
  return requestJson(`${server.origin}/v1/me/presets/${encodeURIComponent(preset.id)}`, {
    method: "PATCH",
    headers: { "X-Korvane-Api-Key": KEY, "Content-Type": "application/json" },
    body: JSON.stringify({ ...preset, ...changes }),
  });
}
