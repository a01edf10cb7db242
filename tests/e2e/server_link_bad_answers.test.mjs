// Status answers the program cannot use (an HTML page, a 2 MiB body, a 500) change nothing on
// screen: the announcement stays, no lock, no banner.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";
import { foldersWith, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { ENGLISH, query, statusChecks } from "./server-link-steps.mjs";

describe("status answers that cannot be used", () => {
  let standIn;
  let program;
  before(async () => {
    standIn = await startApiStandIn({ status: { announcements: [{ id: "kept", title: { en: "Still here" } }] } });
    program = await launch({ folders: foldersWith(ENGLISH), env: standIn.env });
    await waitForPage(program.driver);
    await until(() => query(program.driver, '[data-announcement="kept"]'), "the announcement");
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
  });

  const unchanged = async () => {
    const { driver } = program;
    await sleep(1000);
    assert.equal(await query(driver, '[data-announcement="kept"]'), true);
    assert.equal(await query(driver, "[data-app-lock]"), false);
    assert.equal(await query(driver, "[data-update-banner]"), false);
  };

  // The probe finds the server again and the check it triggers reads the answer.
  for (const [name, answer] of [
    ["an HTML page", { body: "<html>down</html>", headers: { "content-type": "text/html" } }],
    ["a 2 MiB body", { bytes: 2 * 1024 * 1024, fill: " " }],
  ]) {
    it(`ignores ${name}`, async () => {
      const { driver } = program;
      await standIn.server.patchScenario({ routes: { "GET /status": "reset" } });
      await until(() => query(driver, '[data-connection-status="disconnected"]'), "disconnected", 40_000);
      const count = statusChecks(standIn.server).length;
      await standIn.server.patchScenario({ routes: { "GET /status": answer } });
      await until(
        () => statusChecks(standIn.server).slice(count).some((r) => r.outcome === "answered"),
        "the check after the return",
        40_000,
      );
      await unchanged();
    });
  }

  it("shows a 500 only as the connection's error", async () => {
    const { driver } = program;
    await standIn.server.patchScenario({ routes: { "GET /status": { status: 500 } } });
    await until(() => query(driver, '[data-connection-status="error"]'), "the error", 40_000);
    await unchanged();
  });
});
