// A pasted 1920 × 1080 base image with "Auto" in the real program: the job sent to the
// stand-in API server asks for "16:9" and carries the base image as a WebP of its pixels; the
// saved record keeps "auto".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { ownClipboard } from "./clipboard.mjs";
import { savedRecords } from "./generation-job-steps.mjs";
import { until } from "./harness.mjs";
import { account, baseImage, generate, jobOutcome, standInForSuite, webpSize } from "./image-generation-steps.mjs";

describe("the Auto aspect ratio", () => {
  const suite = standInForSuite();

  it("a pasted 1920 × 1080 image sends 16:9 and its pixels as WebP; the record keeps auto", async () => {
    const view = await suite.start(account());
    const { folders, gallery, driver } = view;
    const file = path.join(folders.root, "wide.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080", "-frames:v", "1", file]);
    const clip = await ownClipboard("image/png", file);
    try {
      await driver.executeScript("document.activeElement?.blur()");
      await (await driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, "v"));
      const shown = await until(() => baseImage(driver), "the pasted base image", 60_000);
      assert.deepEqual([shown.width, shown.height], [1920, 1080]);
    } finally {
      await clip.stop();
    }
    // A new base image chooses "Auto".
    assert.equal(await driver.executeScript("return document.querySelector('[data-ratio=\"auto\"]')?.getAttribute('aria-checked')"), "true");
    await generate(driver, "the same scene at dawn");
    assert.equal(await jobOutcome(driver, gallery), "saved");

    const [submit] = suite.standIn.server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");
    const field = (name) => submit.multipart.find((f) => f.name === name);
    assert.equal(field("aspect_ratio").value, "16:9");
    const base = field("base_image");
    assert.match(base.filename, /\.webp$/);
    assert.equal(base.type, "image/webp");
    // The catalogue's model takes up to 4 MP: 1920 × 1080 goes as it is.
    assert.deepEqual(webpSize(readFileSync(base.path)), { width: 1920, height: 1080 });
    const [record] = await savedRecords(driver, gallery);
    assert.equal(record.parameters.aspectRatio, "auto");
  });
});
