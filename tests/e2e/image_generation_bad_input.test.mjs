// Base images of the image generation view in the real program: files that are not images, a
// video and a PNG declaring an impossible size leave the earlier base image; a large photo is
// stored at a long edge of 2,048.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { account, baseImage, consoleErrors, newBaseImage, recordConsoleErrors, standInForSuite } from "./image-generation-steps.mjs";
import { makePng, pngDeclaring } from "./png.mjs";

const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

describe("base images that cannot be used, and a large one", () => {
  const suite = standInForSuite();

  it("a file that is no image, a video and an impossible size leave the base image; a large photo is shrunk", async () => {
    const view = await suite.start(account());
    const { folders, driver } = view;
    const input = () => driver.findElement({ css: "input[data-change-image]" });
    const first = path.join(folders.root, "first.png");
    writeFileSync(first, makePng(120, 90, (x, y) => [x, y, 60]));
    await (await input()).sendKeys(first);
    const kept = await until(() => baseImage(driver), "the first base image");
    await recordConsoleErrors(driver);

    const files = {
      "words.png": Buffer.from("not an image at all\n"),
      "huge.png": pngDeclaring(60_000, 60_000),
    };
    for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(folders.root, name), bytes);
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=160x120:d=1", "-pix_fmt", "yuv420p", path.join(folders.root, "clip.mp4"));
    let failures = 0;
    for (const name of ["words.png", "clip.mp4", "huge.png"]) {
      await (await input()).sendKeys(path.join(folders.root, name));
      failures += 1;
      await until(
        async () => (await consoleErrors(driver)).filter((text) => text === "Failed to resize base image").length === failures,
        `the refusal of ${name}`,
        30_000,
      );
      assert.deepEqual(await baseImage(driver), kept, name);
    }

    const photo = path.join(folders.root, "photo.jpg");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=9000x6000", "-frames:v", "1", photo);
    await (await input()).sendKeys(photo);
    const shrunk = await until(newBaseImage(driver, kept), "the shrunk photo", 60_000);
    assert.deepEqual([shrunk.width, shrunk.height], [2048, 1365]);
  });
});
