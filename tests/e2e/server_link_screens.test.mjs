// Screenshots of the server link's screens in dark and in Persian (the light ones come from
// the other suites). Runs only when KORVANE_E2E_SCREENSHOTS names a folder.

import { describe, it } from "node:test";
import { startApiStandIn } from "./harness.mjs";
import {
  INSTALLER,
  LOOKS,
  foldersWith,
  lockScenario,
  lockScreens,
  query,
  screenshot,
  shots,
  until,
  withProgram,
} from "./server-link-steps.mjs";

describe("the server link's screens", { skip: !shots }, () => {
  for (const look of ["dark", "fa"]) {
    it(`in ${look}`, async () => {
      const standIn = await startApiStandIn(lockScenario());
      try {
        await withProgram(standIn, foldersWith(LOOKS[look]), async ({ driver }) => {
          await until(() => query(driver, "[data-app-lock]"), "the lock");
          await lockScreens(standIn, driver, look);
        });
        await standIn.server.patchScenario({
          update: { status: "deprecated", latest_version: "2.0.0", migration_url: "https://app.korvane.com" },
        });
        await withProgram(standIn, foldersWith(LOOKS[look]), async ({ driver }) => {
          await until(() => query(driver, "[data-deprecated-version]"), "the deprecated screen");
          await screenshot(driver, `deprecated-${look}`);
        });
        await standIn.server.patchScenario({
          update: { status: "update_available", latest_version: "2.0.0", artifact: INSTALLER, mirrors: ["main"] },
          routes: { [`GET /mirror/main/${INSTALLER}`]: { throttle: 200_000 } },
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
    });
  }
});
