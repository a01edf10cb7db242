// The bridge's answers in the real program: answers that arrive long after their call leave
// the program running.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";

// One download of the update the last check found, through the page's bridge. The page starts
// one itself when its check finds an update; a call while that runs is answered "busy".
async function downloadUpdate(driver) {
  return until(
    async () => {
      const reply = await invokeInPage(driver, "download_app_update", {});
      return reply.error === "busy" ? null : reply;
    },
    "a download that is not refused as busy",
    150_000,
  );
}

describe("answers that arrive long after their call", () => {
  let standIn;
  let program;
  before(async () => {
    standIn = await startApiStandIn({
      update: { latest_version: "2.0.0" },
      artifacts: { "korvane-setup-2.0.0.run": { installer: { size: 100_000 } } },
    });
    program = await launch({ env: standIn.env });
    await waitForPage(program.driver);
    // A failing download answers after its five attempts and their back-off, about 30 s.
    await program.driver.manage().setTimeouts({ script: 150_000 });
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
  });

  it("answers four update downloads in a row, two of them failing slowly, and the program stays up", async () => {
    const { driver } = program;
    const size = 100_000;
    // Each step offers another version, so that no installer of an earlier step is found in place.
    const steps = [
      { name: "a good installer", version: "2.0.0", update: {}, routes: {} },
      { name: "a wrong digest", version: "2.0.1", update: { sha256: "0".repeat(64) }, routes: {} },
      {
        name: "a Content-Range that starts elsewhere than asked",
        version: "2.0.2",
        update: {},
        // The first attempt is cut short, so the next ones ask for the rest with a Range.
        routes: { "GET /mirror/main/korvane-setup-2.0.2.run": [{ endAfter: 4096 }, { rangeFrom: 0 }] },
      },
      {
        name: "a redirect to plain http on another host",
        version: "2.0.3",
        update: {},
        routes: { "GET /mirror/main/korvane-setup-2.0.3.run": { redirect: "http://localhost:9/korvane-setup-2.0.3.run" } },
      },
    ];
    const answers = [];
    for (const step of steps) {
      const artifact = `korvane-setup-${step.version}.run`;
      await standIn.server.setScenario({
        update: { latest_version: step.version, ...step.update },
        artifacts: { [artifact]: { installer: { size } } },
        routes: step.routes,
      });
      const checked = await invokeInPage(driver, "check_for_app_update", {});
      assert.equal(checked.ok?.latestVersion, step.version, step.name);
      // A program that ended while a call waited is named with its exit status.
      const reply = await downloadUpdate(driver).catch(async (e) => {
        throw new Error(`${step.name}: ${e.message}; the program's exit status: ${await program.exitCode(5_000)}`);
      });
      answers.push([step.name, reply]);
    }
    assert.deepEqual(
      answers.map(([name, reply]) => [name, reply.ok ?? reply.error ?? reply.failed]),
      [
        ["a good installer", { status: "Completed" }],
        ["a wrong digest", "download_failed"],
        // The digest decides: the bytes it sent from the start make the whole installer.
        ["a Content-Range that starts elsewhere than asked", { status: "Completed" }],
        ["a redirect to plain http on another host", "download_failed"],
      ],
    );
    // Still running and answering.
    const status = await invokeInPage(driver, "cpu_status", {});
    assert.equal(typeof status.ok?.supported, "boolean");
    assert.equal(await program.exitCode(0), null, "the program ended");
  });
});
