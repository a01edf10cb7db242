// The connection check in the real program: bare probes of "/status", the indicator following
// the server away and back, and the status check that the return triggers (launch 0).

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { foldersWith, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { ENGLISH, probes, query, statusChecks, textOf } from "./server-link-steps.mjs";

describe("the connection check", () => {
  let standIn;
  let program;
  before(async () => {
    standIn = await startApiStandIn({});
    program = await launch({ folders: foldersWith(ENGLISH), env: standIn.env });
    await waitForPage(program.driver);
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
  });

  it("probes with a bare request and checks the status at start and on the first connect", async () => {
    const { driver } = program;
    await until(() => query(driver, '[data-connection-status="connected"]'), "connected");
    await until(() => statusChecks(standIn.server).length >= 2, "the start and reconnect checks");
    assert.ok(probes(standIn.server).length >= 1);
    for (const probe of probes(standIn.server)) {
      assert.equal(probe.method, "GET");
      assert.equal(probe.headers["x-korvane-api-key"], undefined);
      assert.equal(probe.headers["x-app-version"], undefined);
    }
  });

  it("follows the server going away and coming back, then checks the status again", async () => {
    const { driver } = program;
    await standIn.server.patchScenario({ routes: { "GET /status": "reset" } });
    await until(() => query(driver, '[data-connection-status="disconnected"]'), "disconnected", 40_000);
    assert.equal(await textOf(driver, "[data-connection-status]"), "Disconnected");
    const before = statusChecks(standIn.server).length;
    await standIn.server.patchScenario({ routes: null });
    await until(() => query(driver, '[data-connection-status="connected"]'), "connected again", 40_000);
    assert.equal(await textOf(driver, "[data-connection-status]"), "Connected");
    const again = await until(
      () => statusChecks(standIn.server).slice(before).find((r) => r.status === 200),
      "a check after the reconnect",
    );
    assert.match(again.query, /&launch=0$/);
  });
});
