// The update-required lock in the real program: nothing behind it reachable, the download on
// a slow mirror with a moving bar, the installer started with "--silent" and the program
// ending with 0; a stored lock back after a restart while the server is unreachable, and gone
// after a later "ok" without a restart.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { parseInstallerMarker } from "../fixtures/api-server/main.mjs";
import { foldersWith, startApiStandIn, until } from "./harness.mjs";
import {
  click,
  ENGLISH,
  INSTALLER,
  lockScenario,
  lockScreens,
  mirrorRoute,
  query,
  withProgram,
} from "./server-link-steps.mjs";

describe("the update-required lock", () => {
  it("locks the program, downloads on a slow mirror and restarts into the installer", async () => {
    const standIn = await startApiStandIn(lockScenario());
    try {
      await withProgram(standIn, foldersWith(ENGLISH), async (program) => {
        const { driver } = program;
        await until(() => query(driver, "[data-app-lock]"), "the lock");
        assert.equal(
          await driver.executeScript("return !!document.querySelector('[data-slot=app-layout]').closest('[inert]')"),
          true,
        );
        await lockScreens(standIn, driver, "light");
        const marker = (await standIn.server.artifacts())[INSTALLER].marker;
        // The program may end before the script's answer comes back.
        await click(driver, "[data-update-install]").catch(() => undefined);
        assert.equal(await program.exitCode(20_000), 0);
        const ran = await until(() => {
          if (!existsSync(marker)) return null;
          const parsed = parseInstallerMarker(readFileSync(marker, "utf8"));
          return parsed.alive ? parsed : null;
        }, "the installer's marker");
        assert.deepEqual(ran.args, ["--silent"]);
      });
    } finally {
      await standIn.server.close();
    }
  });

  it("comes back after a restart while the server is unreachable, and ends with a later ok", async () => {
    const standIn = await startApiStandIn({ ...lockScenario(), routes: mirrorRoute("hang") });
    const folders = foldersWith(ENGLISH);
    try {
      await withProgram(standIn, folders, async ({ driver }) => {
        await until(() => query(driver, "[data-app-lock]"), "the lock");
      });
      await standIn.server.patchScenario({ routes: { "GET /status": "reset", ...mirrorRoute("hang") } });
      await withProgram(standIn, folders, async ({ driver }) => {
        await until(() => query(driver, '[data-app-lock="update_required"]'), "the stored lock");
        await until(() => query(driver, '[data-connection-status="disconnected"]'), "the server to count as gone");
        assert.equal(await query(driver, "[data-app-lock]"), true);
        await standIn.server.patchScenario({ routes: null, update: { status: "ok", latest_version: "1.9.5" } });
        await until(() => query(driver, '[data-connection-status="connected"]'), "the server to come back", 40_000);
        await until(async () => !(await query(driver, "[data-app-lock]")), "the lock to end");
      });
    } finally {
      await standIn.server.close();
    }
  });
});
