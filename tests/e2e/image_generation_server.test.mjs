// The image generation view against a stand-in API server that is away or refuses the job for
// want of credits, in the real program.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { savedPngs } from "./generation-job-steps.mjs";
import { startApiStandIn, until } from "./harness.mjs";
import {
  account,
  activityEntries,
  baseImage,
  generate,
  generateEnabled,
  generateMessages,
  jobOutcome,
  pendingJobs,
  quit,
  standInForSuite,
} from "./image-generation-steps.mjs";
import { makePng } from "./png.mjs";

const submits = (server) => server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");

describe("image generation and the server", () => {
  const suite = standInForSuite();

  it("with the server away: says so, keeps Generate disabled and still loads base images", async () => {
    // A server that was there and is gone: its port refuses connections.
    const gone = await startApiStandIn(account());
    await gone.server.close();
    const { program, folders, driver } = await suite.start(account(), gone.env);
    try {
      await (await driver.findElement({ css: "#prompt" })).sendKeys("a quiet harbour");
      const unavailable = "Can't reach Korvane servers — local tools still work.";
      await until(async () => (await generateMessages(driver)).includes(unavailable), "the unreachable-server message", 60_000);
      assert.equal(await generateEnabled(driver), false);
      const file = path.join(folders.root, "base.png");
      writeFileSync(file, makePng(96, 64, (x, y) => [x * 2, y * 3, 128]));
      await (await driver.findElement({ css: "input[data-change-image]" })).sendKeys(file);
      const shown = await until(() => baseImage(driver), "the base image");
      assert.deepEqual([shown.width, shown.height], [96, 64]);
      assert.equal(await generateEnabled(driver), false);
    } finally {
      await quit(program);
    }
  });

  it("shows the server's credit text and Buy credits on a 402, and forgets the job", async () => {
    const { program, folders, gallery, driver } = await suite.start(account(0));
    try {
      await generate(driver, "a copper kettle");
      const alert = await until(
        () => driver.executeScript("return document.querySelector('[data-slot=generate-messages] [role=alert]')?.innerText ?? null"),
        "the error under the button",
        60_000,
      );
      assert.match(alert, /^You don't have enough credits for this generation\. Add more credits and try again\.\s+Buy credits\s*$/);
      const [submit] = submits(suite.standIn.server);
      assert.equal(submit.status, 402);
      await until(() => pendingJobs(folders)?.length === 0, "the refused job to be forgotten");
      await until(() => activityEntries(folders)[0]?.status === "failed", "the failed activity entry");
      assert.deepEqual(savedPngs(gallery), []);
      // The button stands ready for another try.
      assert.equal(await generateEnabled(driver), true);
    } finally {
      await quit(program);
    }
  });
});
