// What the gallery suites share: the fixture media made by ffmpeg, filling a gallery folder
// through the program's own save commands, and the steps that drive the view.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { invokeInPage, until } from "./harness.mjs";
import { pngDeclaring } from "./png.mjs";
import { clickCss, clickText } from "./settings-page.mjs";

export { clickCss, clickText } from "./settings-page.mjs";

export const locale = (language, namespace = "common") =>
  JSON.parse(readFileSync(new URL(`../../locales/${language}/${namespace}.json`, import.meta.url), "utf8"));
export const en = locale("en");
export const enAudio = locale("en", "audio");
export const JOB = "3f2a9c4e-1b7d-4e8a-9c0f-5d6e7f8a9b0c";
export const MODEL_ENTRY = "1700000004000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__blue-cube.glb";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

export function probeDuration(file) {
  return Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" }).trim());
}

export function probeSize(file) {
  const [width, height] = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file], { encoding: "utf8" })
    .trim()
    .split(",")
    .map(Number);
  return { width, height };
}

export const imageRecord = {
  schemaVersion: "1.0",
  createdAt: "2026-01-02T09:30:00.000Z",
  prompt: "a red chair in a white room",
  model: "gemini-image",
  parameters: { modelParams: {}, aspectRatio: "4:3", imageSize: "1K", thinkingLevel: "high" },
  renderPasses: {},
  generationId: null,
};
export const videoRecord = {
  schemaVersion: "1.0",
  createdAt: "2026-01-02T09:31:00.000Z",
  modality: "video",
  prompt: "waves on a beach",
  model: "veo",
  parameters: { aspectRatio: "16:9", durationSeconds: 10 },
  generationId: null,
};
export const audioRecord = { task: "speech", model: "ElevenLabs v3", jobId: JOB, createdAt: "2026-01-02T09:32:00.000Z", creditsCharged: 1.5 };

// Fixture media made by ffmpeg in `dir`.
export function makeMedia(dir) {
  mkdirSync(dir, { recursive: true });
  const file = (name) => path.join(dir, name);
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x480:duration=1", "-frames:v", "1", file("image.png"));
  ffmpeg(
    "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest",
    "-movflags", "+faststart", file("clip.mp4"),
  );
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=3", "-c:a", "libmp3lame", "-b:a", "96k", file("speech.mp3"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=220:sample_rate=16000:duration=2", file("source.wav"));
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=6000x4000:duration=1", "-frames:v", "1", "-q:v", "4", file("photo.jpg"));
  return file;
}

// Fills `folder` through the program's save commands, then the files a user may drop in.
export async function fillGallery(driver, folder, media) {
  const b64 = (name) => readFileSync(media(name)).toString("base64");
  const image = await invokeInPage(driver, "save_generation_image", { folder, pngBase64: b64("image.png"), metadataJson: JSON.stringify(imageRecord) });
  assert.ok(image.ok, JSON.stringify(image));
  const video = await invokeInPage(driver, "save_generation_video", { folder, videoBase64: b64("clip.mp4"), metadataJson: JSON.stringify(videoRecord), extension: "mp4" });
  assert.ok(video.ok, JSON.stringify(video));
  const audio = await invokeInPage(driver, "save_generation_audio", {
    folder,
    jobId: JOB,
    audioBase64: b64("speech.mp3"),
    extension: "mp3",
    metadataJson: JSON.stringify(audioRecord),
    sourceBase64: b64("source.wav"),
    sourceExtension: "wav",
  });
  assert.ok(audio.ok, JSON.stringify(audio));
  writeFileSync(path.join(folder, "photo.JPG"), readFileSync(media("photo.jpg")));
  writeFileSync(path.join(folder, "huge.png"), pngDeclaring(60000, 60000));
  writeFileSync(path.join(folder, "notes.txt"), "not a result");
  writeFileSync(path.join(folder, "clip.mkv"), "not listed");
  return { image: path.basename(image.ok), video: path.basename(video.ok), receipt: path.basename(audio.ok) };
}

export const tileNames = (driver) => driver.executeScript("return [...document.querySelectorAll('[data-gallery-tile]')].map((t) => t.dataset.galleryTile)");

// Waits until the grid's tile names pass `check`; a failure names the tiles last seen.
export async function untilTiles(driver, check, what) {
  let last = [];
  await until(async () => check((last = await tileNames(driver))), what).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(last)}`);
  });
}

export async function openGallery(driver, label) {
  await clickText(driver, label, '[data-sidebar="menu-button"]');
  await until(() => driver.executeScript("return !!document.querySelector('[data-slot=gallery-view]')"), "the gallery view");
}

export async function selectTile(driver, name) {
  const tile = `[data-gallery-tile="${name}"]`;
  // A listing that lands meanwhile re-sorts the grid and can move the tile between the
  // driver's aim and its click, which then selects a neighbour: click until the tile holds.
  await until(async () => {
    if (await driver.executeScript("return !!document.querySelector(arguments[0] + '[data-selected]')", tile)) return true;
    await clickCss(driver, tile);
    return false;
  }, `${name} selected`);
}

// The metadata panel's rows as [label, text] pairs, in the panel's order.
export const metadataRows = (driver) =>
  driver.executeScript(
    "return [...document.querySelectorAll('[data-metadata-row]')].map((r) => [r.dataset.metadataRow, r.querySelector('dd')?.textContent ?? ''])",
  );

// Moves the gallery's video to `seconds` and waits until the trim bar's playhead is there.
export async function seekTo(driver, seconds) {
  await driver.executeScript("const v = document.querySelector('[data-slot=gallery-preview] video'); v.pause(); v.currentTime = arguments[0];", seconds);
  await until(
    () =>
      driver.executeScript(
        `const v = document.querySelector('[data-slot=gallery-preview] video');
         const head = document.querySelector('[data-timeline-playhead]');
         if (!v || !head || v.seeking || Math.abs(v.currentTime - arguments[0]) > 0.001) return false;
         return Math.abs(parseFloat(head.style.left) - (arguments[0] / v.duration) * 100) < 0.01;`,
        seconds,
      ),
    `the playhead at ${seconds} s`,
  );
}

// The preview panel's part of a full-window screenshot: the share of its centre pixels that
// differ from the panel's #292929.
export async function previewPixels(driver) {
  const shot = await driver.takeScreenshot();
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const panel = document.querySelector('[data-slot=model-preview] canvas');
     if (!panel) return done(null);
     const r = panel.getBoundingClientRect();
     const img = new Image();
     img.onerror = () => done({ error: 'decode' });
     img.onload = () => {
       const s = img.naturalWidth / window.innerWidth;
       const w = Math.round(r.width * s), h = Math.round(r.height * s);
       const c = document.createElement('canvas'); c.width = w; c.height = h;
       const ctx = c.getContext('2d');
       ctx.drawImage(img, r.left * s, r.top * s, r.width * s, r.height * s, 0, 0, w, h);
       const d = ctx.getImageData(0, 0, w, h).data;
       let unlike = 0, n = 0;
       for (let y = Math.round(h * 0.3); y < h * 0.7; y++) for (let x = Math.round(w * 0.3); x < w * 0.7; x++) {
         const i = (y * w + x) * 4; n++;
         if (Math.abs(d[i] - 0x29) + Math.abs(d[i + 1] - 0x29) + Math.abs(d[i + 2] - 0x29) > 30) unlike++;
       }
       done({ unlike: unlike / n });
     };
     img.src = 'data:image/png;base64,' + arguments[0];`,
    shot,
  );
}

