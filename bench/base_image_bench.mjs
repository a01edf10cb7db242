// A 6000 × 4000 JPEG set as the base image of the image generation view in the real program
// (chosen through "Change image": the file goes to the same base-image step as a pasted or
// dropped one), timed in the page from the input's change event to the frame after the new
// base image, re-encoded to a long edge of 2,048, has loaded. Against the same page, in the
// same run, decoding the same file, drawing it onto a 2048 × 1365 canvas and one encode_webp
// of those pixels at quality 85, sent the way the interface sends them (Base64 in JSON through
// the POST channel). One warm-up of each, then the row of both taken in turns.
// (A paste cannot carry the JPEG here: this webview reads only PNG images from the X
// clipboard, and the same photo as PNG is some 67 MB.)
//   scripts/with-session.sh env KORVANE_BINARY=$PWD/build/korvane node bench/base_image_bench.mjs

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { foldersWith, launch, startApiStandIn, waitForPage } from "../tests/e2e/harness.mjs";
import { alternate, printFailedRow, printRow } from "./rows.mjs";

const RUNS = 7;
const ROW = "base image 6000x4000 JPEG to its preview";
const WIDTH = 6000;
const HEIGHT = 4000;
const FITTED = { width: 2048, height: 1365 };

// WebKit's sandbox cannot start as root, and the session has no GPU.
if (process.getuid?.() === 0) process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = "1";
process.env.LIBGL_ALWAYS_SOFTWARE = "1";


// A photo-like picture: smooth colour gradients under fine grain, as a camera gives.
function makePhoto(work) {
  const jpeg = path.join(work, "photo.jpg");
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi",
    "-i", `gradients=s=${WIDTH}x${HEIGHT}:n=5:seed=7,format=yuvj420p,noise=alls=20:allf=u:all_seed=7`,
    "-frames:v", "1", "-q:v", "3", jpeg,
  ]);
  return jpeg;
}

// Arms the page: the start event (`startScript` adds its listener and sets `timing.start`)
// starts the clock, the first frame after a base image of the fitted size other than
// `previous` has loaded stops it.
const arm = (startScript) => `
  const previous = arguments[0];
  window.__baseTiming = { start: null, ms: null, src: null };
  const timing = window.__baseTiming;
  ${startScript}
  const watch = () => {
    const image = document.querySelector('[data-slot="image-compare"][data-mode="before"] [data-slot="single-image-view"] img');
    if (timing.start !== null && image && image.src !== previous && image.complete &&
        image.naturalWidth === ${FITTED.width} && image.naturalHeight === ${FITTED.height}) {
      requestAnimationFrame(() => { timing.ms = performance.now() - timing.start; timing.src = image.src; });
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);`;

const FROM_CHANGE = `
  document.querySelector("input[data-change-image]").addEventListener("change", () => {
    if (timing.start === null) timing.start = performance.now();
  }, { capture: true, once: true });`;

// The baseline: decode, draw at the fitted size, read the pixels, one encode_webp through the
// bridge as the interface's WebP helper sends it, and the answer's bytes decoded.
const BASELINE = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const start = performance.now();
    const bitmap = await createImageBitmap(window.__benchFile);
    const canvas = document.createElement("canvas");
    canvas.width = ${FITTED.width};
    canvas.height = ${FITTED.height};
    const context = canvas.getContext("2d");
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = "";
    for (let i = 0; i < pixels.length; i += 0x8000) binary += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
    const body = new TextEncoder().encode(JSON.stringify({ width: canvas.width, height: canvas.height, quality: 85, rgba: btoa(binary) }));
    const answer = await (await window.__KORVANE_IPC__.postBody("encode_webp", body.buffer, "application/json")).json();
    const text = atob(answer);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    done({ ms: performance.now() - start, webpBytes: bytes.length });
  })().catch((error) => done({ error: String(error) }));`;

// Both sides on `file` in turns, after one warm-up of each: the base image's time from `start`
// (after `act`) and the baseline's.
async function measure(driver, { file, type, startScript, act }) {
  await driver.executeScript(
    "const text = atob(arguments[0]); const bytes = new Uint8Array(text.length);" +
      "for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);" +
      "window.__benchFile = new Blob([bytes], { type: arguments[1] });",
    readFileSync(file).toString("base64"),
    type,
  );
  let previous = await driver.executeScript(
    "return document.querySelector('[data-slot=\"image-compare\"] [data-slot=\"single-image-view\"] img')?.src ?? null",
  );
  const ours = async () => {
    await driver.executeScript(arm(startScript), previous);
    await act();
    await driver.wait(async () => driver.executeScript("return window.__baseTiming.ms !== null"), 180_000, "the new base image");
    const { ms, src } = await driver.executeScript("return window.__baseTiming");
    previous = src;
    return ms;
  };
  let webpBytes = 0;
  const baseline = async () => {
    const answer = await driver.executeAsyncScript(BASELINE);
    if (answer.error) throw new Error(`baseline: ${answer.error}`);
    webpBytes = answer.webpBytes;
    return answer.ms;
  };
  await ours();
  await baseline();
  return { turns: await alternate(RUNS, ours, baseline), webpBytes };
}

function report(what, file, { turns, webpBytes }) {
  console.log(`${what} (${(statSync(file).size / 1e6).toFixed(1)} MB); the baseline's WebP ${webpBytes} B`);
  printRow(ROW, turns, "ms", 0, `decode + ${FITTED.width} x ${FITTED.height} draw + one encode_webp`);
}

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), "korvane-base-image-bench-"));
  const jpeg = makePhoto(work);
  const standIn = await startApiStandIn();
  const program = await launch({ folders: foldersWith({ language: "en", theme: "light" }), env: standIn.env });
  const { driver } = program;
  try {
    await waitForPage(driver);
    const chosen = await measure(driver, {
      file: jpeg,
      type: "image/jpeg",
      startScript: FROM_CHANGE,
      act: async () => (await driver.findElement({ css: "input[data-change-image]" })).sendKeys(jpeg),
    });
    report(`a ${WIDTH} × ${HEIGHT} JPEG chosen as base image`, jpeg, chosen);
  } finally {
    await program.quit();
    await program.exitCode();
    await standIn.server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`base image bench failed: ${error.stack ?? error}`);
  printFailedRow(ROW, String(error));
  process.exitCode = 1;
});
