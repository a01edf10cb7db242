// An image job whose status polls have their connections reset for a while completes once the
// stand-in API server answers again, in the real program.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { account, activityEntries, generate, jobOutcome, pendingJobs, quit, standInForSuite } from "./image-generation-steps.mjs";

const submits = (server) => server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");

describe("image job polls that fail for a while", () => {
  const suite = standInForSuite();

  it("completes a job whose polls are reset for a while once the server answers again", async () => {
    const scenario = {
      ...account(),
      jobs: [{ statuses: ["pending", "pending", "done"] }],
      routes: { "GET /jobs/{id}": ["reset", "reset", "reset", "real"] },
    };
    const { program, folders, gallery, driver } = await suite.start(scenario);
    try {
      await generate(driver, "a lantern in the fog");
      assert.equal(await jobOutcome(driver, gallery, 90_000), "saved");
      const polls = suite.standIn.server.journal().filter((r) => r.method === "GET" && /^\/jobs\/[^/]+$/.test(r.path));
      assert.deepEqual(
        polls.slice(0, 4).map((r) => r.outcome),
        ["reset", "reset", "reset", "answered"],
      );
      assert.equal(submits(suite.standIn.server).length, 1);
      await until(() => pendingJobs(folders)?.length === 0, "the pending job to be forgotten");
      await until(() => activityEntries(folders)[0]?.status === "completed", "the completed activity entry");
    } finally {
      await quit(program);
    }
  });

});
