// What the server link's end-to-end suites share: the looks a launch starts with,
// page queries, screenshots (saved when KORVANE_E2E_SCREENSHOTS names a folder), one program
// at a time (a second launch would hand over to the first) and the scenario pieces.

import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { foldersWith, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";

export const shots = process.env.KORVANE_E2E_SCREENSHOTS;
export const INSTALLER = "korvane-setup-2.0.0.run";
export const ENGLISH = { language: "en", theme: "light" };
export const LOOKS = {
  light: { language: "en", theme: "light" },
  dark: { language: "en", theme: "dark" },
  fa: { language: "fa", theme: "light" },
};

export const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
export const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
export const isDisabled = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.disabled ?? null", selector);
export const click = (driver, selector) =>
  driver.executeScript(
    "const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;",
    selector,
  );

export async function screenshot(driver, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await until(
    () =>
      driver.executeScript(
        "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)",
      ),
    "animations to end",
  );
  // Past the fonts and two frames, so that what the script sees has been painted.
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));",
  );
  writeFileSync(path.join(shots, `${name}.png`), await driver.takeScreenshot(), "base64");
}

// Runs `body` with a program launched on `folders` against the stand-in, and ends it after.
export async function withProgram(standIn, folders, body) {
  const program = await launch({ folders, env: standIn.env });
  try {
    await waitForPage(program.driver);
    return await body(program);
  } finally {
    await program.quit();
  }
}

// The status handshakes and the connection probes among the stand-in's requests.
export const statusChecks = (server) => server.journal().filter((r) => r.path === "/status" && r.query !== null);
export const probes = (server) => server.journal().filter((r) => r.path === "/status" && r.query === null);

// Two mirrors, so that the download probes them first and an unreachable pair fails at once.
export const MIRRORS = ["a", "b"];
export const mirrorRoute = (answer) => ({ [`GET /mirror/{m}/${INSTALLER}`]: answer });

// The update-required lock through its three states: a failed download, a slow one, ready.
export async function lockScreens(standIn, driver, look) {
  await until(() => query(driver, '[data-update-required="error"]'), "the failed download");
  await screenshot(driver, `lock-error-${look}`);
  await standIn.server.patchScenario({ routes: mirrorRoute({ throttle: 250_000 }) });
  // A full run once found no Retry button right after the failure showed: press it while the
  // failure shows, unless a download is already running.
  await until(
    async () => (await click(driver, "[data-update-retry]")) || (await query(driver, '[data-update-required="downloading"]')),
    "the retry button",
  );
  const first = await until(async () => {
    const text = await textOf(driver, '[data-update-required="downloading"] p.tabular-nums');
    return text && /^[0-9.]+ MB \/ 1\.4 MB$/.test(text) && !text.startsWith("0.0 ") ? text : null;
  }, "the first progress");
  await screenshot(driver, `lock-downloading-${look}`);
  await until(async () => {
    const text = await textOf(driver, '[data-update-required="downloading"] p.tabular-nums');
    return (text !== null && text !== first) || (await query(driver, "[data-update-install]"));
  }, "the bar to move");
  await until(() => query(driver, "[data-update-install]"), "Restart to install", 60_000);
  await screenshot(driver, `lock-ready-${look}`);
  return first;
}

export const lockScenario = () => ({
  update: { status: "update_required", latest_version: "2.0.0", notes: "Security fixes", artifact: INSTALLER, mirrors: MIRRORS },
  artifacts: { [INSTALLER]: { installer: { size: 1_500_000 } } },
  routes: mirrorRoute({ status: 503 }),
});

// Screenshots of one look (dark or Persian; the light ones come from the other suites): the
// lock screen's three states, or the deprecated screen, an announcement with a Persian body
// and the banner.
export async function lockShots(look) {
  const standIn = await startApiStandIn(lockScenario());
  try {
    await withProgram(standIn, foldersWith(LOOKS[look]), async ({ driver }) => {
      await until(() => query(driver, "[data-app-lock]"), "the lock");
      await lockScreens(standIn, driver, look);
    });
  } finally {
    await standIn.server.close();
  }
}

export async function promptShots(look) {
  const standIn = await startApiStandIn({
    update: { status: "deprecated", latest_version: "2.0.0", migration_url: "https://app.korvane.com" },
  });
  try {
    await withProgram(standIn, foldersWith(LOOKS[look]), async ({ driver }) => {
      await until(() => query(driver, "[data-deprecated-version]"), "the deprecated screen");
      await screenshot(driver, `deprecated-${look}`);
    });
    await standIn.server.patchScenario({
      update: { status: "update_available", latest_version: "2.0.0", artifact: INSTALLER },
      artifacts: { [INSTALLER]: { installer: { size: 1_500_000 } } },
      routes: { [`GET /mirror/main/${INSTALLER}`]: { throttle: 100_000 } },
      status: { announcements: [{ id: "fa", kind: "info", title: { en: "Notice" }, body: { fa: "این متن فارسی است.\nخط دوم" } }] },
    });
    await withProgram(standIn, foldersWith(LOOKS[look]), async ({ driver }) => {
      await until(() => query(driver, '[data-announcement="fa"]'), "the announcement");
      await screenshot(driver, `announcement-persian-body-${look}`);
      await until(() => query(driver, '[data-update-banner="downloading"]'), "the banner");
      await driver.executeScript("document.querySelector('[data-announcement-dismiss]')?.click()");
      await screenshot(driver, `banner-downloading-${look}`);
    });
  } finally {
    await standIn.server.close();
  }
}
