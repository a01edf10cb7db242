import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, waitForPage } from "./harness.mjs";

// Screenshots land next to the binary's build folder, for a person to look at.
const shotsDir = path.join(path.dirname(process.env.KORVANE_BINARY ?? "../../build/korvane"), "e2e-screenshots");

describe("interface language", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  it("a first start lays the page out right to left in Persian", async () => {
    const { driver } = program;
    await driver.wait(async () => driver.executeScript("return document.documentElement.lang === 'fa'"), 30_000);
    const page = await driver.executeScript(
      "const html = document.documentElement; return { lang: html.lang, dir: html.dir, direction: getComputedStyle(document.body).direction }",
    );
    assert.deepEqual(page, { lang: "fa", dir: "rtl", direction: "rtl" });
    mkdirSync(shotsDir, { recursive: true });
    writeFileSync(path.join(shotsDir, "fa.png"), Buffer.from(await driver.takeScreenshot(), "base64"));
  });
});
