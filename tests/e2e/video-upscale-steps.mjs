// What the video upscale suites share: the clips made with ffmpeg, the stand-in API server's
// scenario (an upscale model, an account with credits, a job that answers "pending" once and
// then serves the source scaled 2×), a program started with a gallery folder and the API key
// in the session keyring, and the user's steps in the view.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { launch, privateFolders, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { answerDialog, mainWindowName } from "./native-dialog.mjs";
import { clickCss, clickText } from "./settings-page.mjs";

export const KEY = "kv_EndToEndVideoUpscaleKey_00000000000000000001";
export const MODEL = "flux-video-upscale";
export const FPS = 24;

export const texts = (language) => ({
  common: JSON.parse(readFileSync(new URL(`../../locales/${language}/common.json`, import.meta.url), "utf8")),
  video: JSON.parse(readFileSync(new URL(`../../locales/${language}/video.json`, import.meta.url), "utf8")),
});

// A `seconds` long 640×360 24 fps H.264 clip with an AAC tone a little shorter than the picture.
export function makeClip(file, { seconds = 4, size = "640x360", tone = 440 } = {}) {
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=${FPS}:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=${tone}:sample_rate=48000:duration=${seconds - 0.1}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", String(FPS),
    "-c:a", "aac", "-movflags", "+faststart", file,
  ]);
  return file;
}

// The clip scaled 2× with its sound: what the provider answers.
export function scaledTwice(source, file) {
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-i", source, "-vf", "scale=iw*2:ih*2", "-c:v", "libx264", "-preset", "ultrafast",
    "-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", file,
  ]);
  return file;
}

// The default catalogue with its video upscale model named as the creative-mode model.
export function upscalePricing() {
  const pricing = defaultPricing();
  pricing.models = pricing.models.map((model) =>
    model.capabilities?.tool === "video-upscale" ? { ...model, id: MODEL, display_name: "Flux Video Upscale" } : model,
  );
  return pricing;
}

// The clips in a folder of their own, the stand-in and its scenario.
export async function upscaleFixture() {
  const clips = mkdtempSync(path.join(tmpdir(), "korvane-upscale-clips-"));
  const clip = makeClip(path.join(clips, "harbour clip.mp4"));
  const result = scaledTwice(clip, path.join(clips, "provider-result.mp4"));
  const standIn = await startApiStandIn({
    accounts: [{ id: "main", key: KEY, credits_remaining: 50, credits_total: 100 }],
    pricing: upscalePricing(),
    jobs: [{ model: MODEL, statuses: ["pending", "done"], result: { type: "video/mp4", file: result } }],
  });
  return { clips, clip, clipSha256: sha256(clip), result, standIn };
}

// A program on new folders with a gallery folder and `looks` (language, theme), the key in the
// keyring, started against the stand-in.
export async function startProgram(standIn, looks) {
  const folders = privateFolders();
  const gallery = path.join(folders.root, "Gallery");
  mkdirSync(gallery);
  writeSettings(folders, { galleryFolder: gallery, ...looks });
  keyring.store(KEY);
  const program = await launch({ folders, env: standIn.env });
  await waitForPage(program.driver);
  await program.driver.manage().setTimeouts({ script: 60_000 });
  return { program, folders, gallery };
}

export const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
export const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);

// The view opened from the sidebar's video group, as a user would: the group opens the video
// generator; unfolded, its "Upscale" entry opens the upscale view.
export async function openUpscaleView(driver, t) {
  await clickText(driver, t.common.appSidebar.video, '[data-sidebar="menu-button"]');
  const folded = `[data-sidebar="menu-action"][aria-label="${t.common.appSidebar.video}"][aria-expanded="false"]`;
  if (await query(driver, folded)) await clickCss(driver, folded);
  // Only the unfolded group's entries are shown.
  await clickText(driver, t.common.tools["video-upscale"].label, '[data-sidebar="menu-sub-button"]');
  await until(() => query(driver, '[data-view="video-upscale"] [data-slot="upscale-footer"]'), "the video upscale view");
}

// "Choose video", answered in the GTK chooser with the clip's path; waits for the source card.
export async function chooseClip(driver, t, file) {
  const main = await mainWindowName();
  await clickText(driver, t.video.upscale.choose);
  await answerDialog(main, file, { location: true });
  await until(
    async () => (await textOf(driver, '[data-slot="upscale-source"]'))?.includes(path.basename(file)),
    "the source card",
  );
}

// Waits for the quote and for the run button to be on (the account is connected with its
// balance by then).
export async function waitForQuote(driver, t) {
  await until(() => query(driver, '[data-slot="upscale-price"]'), "the price");
  return until(
    () => driver.executeScript(`return document.querySelector('[data-action="run-upscale"]')?.disabled === false`),
    "the run button to be on",
  );
}

// "Upscale", then the saved result in the player.
export async function runUpscale(driver, t, gallery) {
  const before = new Set(galleryVideos(gallery));
  await clickText(driver, t.video.upscale.run, '[data-action="run-upscale"]');
  const saved = await until(() => galleryVideos(gallery).find((name) => !before.has(name)), "a new video in the gallery", 90_000);
  await until(
    () => driver.executeScript(`return document.querySelector('[data-action="run-upscale"]')?.textContent === arguments[0]`, t.video.upscale.run),
    "the run to end",
  );
  return path.join(gallery, saved);
}

export const galleryVideos = (gallery) => readdirSync(gallery).filter((name) => name.endsWith(".mp4"));

// Opens the wipe and drags its handle to `percent` of the frame's width with a real pointer.
export async function openCompareAt(driver, t, percent) {
  await clickText(driver, t.video.edit.compareWithSource);
  await until(
    () => driver.executeScript(`return [...document.querySelectorAll('[data-slot="video-compare"] video')].every((v) => v.readyState >= 2)`),
    "both videos of the wipe",
  );
  const handle = await until(() => driver.executeScript(`return document.querySelector('[data-slot="video-compare-handle"]')`), "the handle");
  const { left, width, top, height } = await driver.executeScript(
    `const r = document.querySelector('[data-slot="video-compare-frame"]').getBoundingClientRect(); return { left: r.left, width: r.width, top: r.top, height: r.height };`,
  );
  await driver
    .actions()
    .move({ origin: handle })
    .press()
    .move({ x: Math.round(left + (width * percent) / 100), y: Math.round(top + height / 2) })
    .release()
    .perform();
  return until(
    () => driver.executeScript(`return getComputedStyle(document.querySelector('[data-slot="video-compare-after"]')).clipPath`),
    "the after layer's clip",
  );
}

export const fileSize = (file) => statSync(file).size;
export const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

// A suite's whole set-up: the clips, the stand-in, the program in `looks` showing the view
// with the clip chosen. `close()` ends the program and the stand-in, clears the key and removes
// the clips.
export async function viewWithClip(looks, language = looks.language) {
  keyring.clear();
  const fixture = await upscaleFixture();
  const started = await startProgram(fixture.standIn, looks);
  const { driver } = started.program;
  const t = texts(language);
  await openUpscaleView(driver, t);
  await chooseClip(driver, t, fixture.clip);
  return {
    ...started,
    fixture,
    driver,
    t,
    async close() {
      await started.program.quit();
      await fixture.standIn.server.close();
      keyring.clear();
      rmSync(fixture.clips, { recursive: true, force: true });
    },
  };
}

export const VIEWPORT = '[data-view="video-upscale"] [data-slot="video-viewport"]';
export const VIEWPORT_VIDEO = `${VIEWPORT} video`;

// Whether the element plays with its sound.
export const playingAloud = (driver, selector) =>
  driver.executeScript("const v = document.querySelector(arguments[0]); return !!v && !v.paused && !v.ended && !v.muted", selector);

// The jobs the program submitted to the stand-in, and one multipart field of a submission.
export const submissions = (standIn) => standIn.server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");
export const formField = (request, name) => request.multipart?.find((part) => part.name === name);

// Picks `option` in the parameter select `id` through its list, as a user would.
export async function chooseParameter(driver, id, option) {
  await clickCss(driver, `#model-parameter-${id}`);
  await clickText(driver, option, '[role="option"]');
  await until(async () => (await textOf(driver, `#model-parameter-${id}`))?.trim() === option, `${id} ${option}`);
}
