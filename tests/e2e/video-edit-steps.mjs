// What the video edit suites share: the clips made with ffmpeg (a 1080p 25 fps clip that needs
// conforming, 720p 24 fps clips for extensions, and provider results whose frames carry their
// index in their colour), the stand-in's scenario (an edit model with input limits and
// multi-turn chains, the extension model with its prices), a program started with a gallery
// folder, the API key in the session keyring and TMPDIR inside its own folders, and the
// user's steps in the view.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { appData, launch, privateFolders, screenshot, startApiStandIn, until, waitForPage, writeSettings } from "./harness.mjs";
import { keyring } from "./generation-job-steps.mjs";
import { answerDialog, mainWindowName } from "./native-dialog.mjs";
import { clickCss, clickText } from "./settings-page.mjs";

export const KEY = "kv_EndToEndVideoEditKey_000000000000000000001";
// The model the view starts with: it edits and extends.
export const MODEL = "gemini-omni-1.1-flash";
export const FPS = 24;
export const MAX_BYTES = 150 * 1_048_576;

export const texts = (language) => ({
  common: JSON.parse(readFileSync(new URL(`../../locales/${language}/common.json`, import.meta.url), "utf8")),
  video: JSON.parse(readFileSync(new URL(`../../locales/${language}/video.json`, import.meta.url), "utf8")),
});

// A test-pattern clip with a tone no longer than the picture (or none).
export function makeClip(file, { seconds, size = "1280x720", fps = FPS, sound = true }) {
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=${fps}:duration=${seconds}`,
    ...(sound ? ["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${seconds - 0.1}`] : []),
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", String(fps),
    ...(sound ? ["-c:a", "aac", "-ac", "2"] : []),
    "-movflags", "+faststart", file,
  ]);
  return file;
}

// Frame i's colour: its index in three base-16 digits, one per channel (red the lowest), on
// cells wide enough that the encoder's rounding never moves a channel into the next cell.
const digit = (value) => {
  const cell = Math.round((value - 8) / 16);
  return Math.abs(value - (16 * cell + 8)) <= 6 ? cell : null;
};

// The frame index a colour names, or null when it names none.
export function colourFrame([r, g, b]) {
  const digits = [r, g, b].map(digit);
  return digits.includes(null) ? null : digits[0] + 16 * digits[1] + 256 * digits[2];
}

// A provider result: `frames` flat frames of 1280×720 at 24 fps, each coloured by its index,
// with a tone (or silent). Drawn small and scaled up, so making it stays cheap. Encoded with
// the HD colour matrix and tagged with it: players read untagged HD video that way too.
export function makeIndexedClip(file, frames, { sound = true } = {}) {
  const seconds = frames / FPS;
  const r = "16*mod(N,16)+8";
  const g = "16*mod(floor(N/16),16)+8";
  const b = "16*floor(N/256)+8";
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `color=c=black:size=32x18:rate=${FPS}:duration=${seconds}`,
    ...(sound ? ["-f", "lavfi", "-i", `sine=frequency=660:sample_rate=48000:duration=${seconds - 0.1}`] : []),
    "-vf", `format=rgb24,geq=r='${r}':g='${g}':b='${b}',scale=1280:720:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p`,
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
    "-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-g", String(FPS),
    ...(sound ? ["-c:a", "aac", "-ac", "2"] : []),
    "-movflags", "+faststart", file,
  ]);
  return file;
}

// What ffprobe says of a file's first video stream, with its frames counted.
export function probe(file) {
  const out = JSON.parse(
    execFileSync("ffprobe", [
      "-v", "error", "-count_frames", "-select_streams", "v:0",
      "-show_entries", "stream=width,height,r_frame_rate,nb_read_frames:format=duration", "-of", "json", file,
    ]).toString(),
  );
  const [num, den] = out.streams[0].r_frame_rate.split("/").map(Number);
  return {
    width: out.streams[0].width,
    height: out.streams[0].height,
    fps: num / den,
    frames: Number(out.streams[0].nb_read_frames),
    seconds: Number(out.format.duration),
  };
}

// The default catalogue with the start model given a byte limit and multi-turn chains.
export function editPricing() {
  const pricing = defaultPricing();
  pricing.models = pricing.models.map((model) =>
    model.id === MODEL
      ? {
          ...model,
          capabilities: {
            ...model.capabilities,
            supports_multi_turn: true,
            video_input: { ...model.capabilities.video_input, max_bytes: MAX_BYTES },
          },
        }
      : model,
  );
  return pricing;
}

// The stand-in's scenario: every job of the model answers "pending" once and then its result,
// an extension's the 360 indexed frames an extension by 5 s expects back, an edit's `edit`.
export const editScenario = ({ edit, extension, statuses = ["pending", "done"] }) => ({
  accounts: [{ id: "main", key: KEY, credits_remaining: 500, credits_total: 1000 }],
  pricing: editPricing(),
  jobs: [
    { model: MODEL, operation: "extend", statuses, result: { type: "video/mp4", file: extension } },
    { model: MODEL, statuses, result: { type: "video/mp4", file: edit } },
  ],
});

// The clips in a folder of their own, the provider's results and the stand-in.
export async function editFixture() {
  const clips = mkdtempSync(path.join(tmpdir(), "korvane-edit-clips-"));
  const results = {
    edit: makeIndexedClip(path.join(clips, "edit-result.mp4"), 10 * FPS),
    extension: makeIndexedClip(path.join(clips, "extension-result.mp4"), 240 + 5 * FPS),
  };
  const standIn = await startApiStandIn(editScenario(results));
  return {
    clips,
    results,
    standIn,
    clip: (name, options) => makeClip(path.join(clips, name), options),
    // The stand-in from now on with other results or statuses.
    rescript: (changes) => standIn.server.setScenario(editScenario({ ...results, ...changes })),
    close: async () => {
      await standIn.server.close();
      rmSync(clips, { recursive: true, force: true });
    },
  };
}

// A program on new folders (or `folders` of an earlier run) with a gallery folder and `looks`,
// the key in the keyring and TMPDIR inside the folders, started against the stand-in.
export async function startProgram(standIn, looks, earlier = null) {
  const folders = earlier ?? privateFolders();
  const gallery = path.join(folders.root, "Gallery");
  const tmp = path.join(folders.root, "tmp");
  if (!earlier) {
    mkdirSync(gallery);
    mkdirSync(tmp);
    writeSettings(folders, { galleryFolder: gallery, ...looks });
  }
  keyring.store(KEY);
  const program = await launch({ folders, env: { ...standIn.env, TMPDIR: tmp } });
  await waitForPage(program.driver);
  await program.driver.manage().setTimeouts({ script: 120_000 });
  return { program, folders, gallery, tmp };
}

export const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
export const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
export const enabled = (driver, selector) =>
  driver.executeScript("const e = document.querySelector(arguments[0]); return !!e && !e.disabled", selector);

export const VIEW = '[data-view="video-edit"]';
export const PANEL = `${VIEW} [data-slot="edit-conform-panel"]`;
export const APPLY = `${VIEW} [data-action="edit-apply"]`;
export const VIEWPORT_VIDEO = `${VIEW} [data-slot="video-viewport"] video`;

// The view opened from the sidebar's video group: the group opens the video generator;
// unfolded, its "Edit" entry opens the edit view.
export async function openEditView(driver, t) {
  await clickText(driver, t.common.appSidebar.video, '[data-sidebar="menu-button"]');
  const folded = `[data-sidebar="menu-action"][aria-label="${t.common.appSidebar.video}"][aria-expanded="false"]`;
  if (await query(driver, folded)) await clickCss(driver, folded);
  await clickText(driver, t.common.tools["video-edit"].label, '[data-sidebar="menu-sub-button"]');
  await until(() => query(driver, PANEL), "the video edit view");
}

// A choose button, answered in the GTK chooser with the clip's path; waits for its card.
export async function chooseClip(driver, file, action = "edit-choose") {
  const main = await mainWindowName();
  await clickCss(driver, `${VIEW} [data-action="${action}"]`);
  await answerDialog(main, file, { location: true });
  await until(async () => (await textOf(driver, `${VIEW} [data-slot="edit-file-card"]`))?.includes(path.basename(file)), "the file card");
}

export const conformState = (driver) =>
  driver.executeScript("return document.querySelector(arguments[0])?.dataset.conform ?? null", PANEL);

// The conform copies under the program's private temporary folder.
export function conformCopies(tmp) {
  if (!existsSync(tmp)) return [];
  return readdirSync(tmp)
    .filter((name) => name.startsWith("korvane-"))
    .flatMap((folder) => readdirSync(path.join(tmp, folder)).filter((name) => /^conform-.*\.mp4$/.test(name)).map((name) => path.join(tmp, folder, name)));
}

// The provider's files the extension bridge writes there.
export function providerTemps(tmp) {
  if (!existsSync(tmp)) return [];
  return readdirSync(tmp)
    .filter((name) => name.startsWith("korvane-"))
    .flatMap((folder) => readdirSync(path.join(tmp, folder)).filter((name) => /^korvane-edit-.*\.mp4$/.test(name)));
}

export const extensionJobs = (folders) => {
  const root = path.join(appData(folders), "video-extension");
  return existsSync(root) ? readdirSync(root) : [];
};

// Types into the instruction box as a user would, scrolling the side panel to it first: below
// the model choice and the file card it can sit under the panel's fixed footer.
export async function typeInstruction(driver, text) {
  const box = await until(() => driver.executeScript(`return document.querySelector('${VIEW} textarea[data-edit-prompt]')`), "the instruction box");
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', box);
  await box.clear();
  await box.sendKeys(text);
}

export const galleryVideos = (gallery) => readdirSync(gallery).filter((name) => name.endsWith(".mp4"));

// Presses the apply button once it is on and waits for the result saved into the gallery and
// the button back at rest.
export async function applyAndWait(driver, t, gallery) {
  const before = new Set(galleryVideos(gallery));
  await until(() => enabled(driver, APPLY), "the apply button to be on", 60_000);
  await clickCss(driver, APPLY);
  const saved = await until(() => galleryVideos(gallery).find((name) => !before.has(name)), "a new video in the gallery", 120_000);
  await until(async () => (await textOf(driver, APPLY)) !== t.video.edit.working, "the run to end", 60_000);
  return path.join(gallery, saved);
}

export const submissions = (standIn) => standIn.server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");
export const formField = (request, name) => request.multipart?.find((part) => part.name === name);

// The screenshots of one look, in a program of its own: the conform panel offered, running,
// done and failed; Extend mode with its length line; a chain of three turns in the wipe.
// They land in the build folder's e2e-screenshots as "video-edit-<state>-<name>".
export async function shootEditView(name, looks) {
  keyring.clear();
  const fixture = await editFixture();
  const started = await startProgram(fixture.standIn, looks);
  const { driver } = started.program;
  const t = texts(looks.language);
  const shot = (state) => screenshot(driver, `video-edit-${state}-${name}`);
  try {
    await openEditView(driver, t);
    await chooseClip(driver, fixture.clip("harbour 1080p.mp4", { seconds: 20, size: "1920x1080", fps: 25 }));
    await until(async () => (await conformState(driver)) === "offered", "the conform offer", 60_000);
    await shot("offered");
    await clickCss(driver, `${PANEL} [data-action="edit-conform-accept"]`);
    await until(() => query(driver, `${PANEL} [data-slot="edit-conform-percent"]`), "the conform to run");
    await shot("running");
    await until(async () => (await conformState(driver)) === "done", "the conform to finish", 120_000);
    await shot("done");

    await clickCss(driver, `${VIEW} [data-mode="extend"]`);
    await until(async () => (await conformState(driver)) === "failed", "the refusal of a 1080p clip", 60_000);
    await shot("failed");
    await chooseClip(driver, fixture.clip("pier 720p.mp4", { seconds: 12 }), "edit-choose-another");
    await until(() => query(driver, `${VIEW} [data-slot="edit-length-line"]`), "the length line", 60_000);
    await typeInstruction(driver, "Continue the slow pan");
    await shot("extend");

    await clickCss(driver, `${VIEW} [data-mode="edit"]`);
    await chooseClip(driver, fixture.clip("quay 720p.mp4", { seconds: 8 }), "edit-choose-another");
    for (const instruction of ["Make the sky overcast", "Add light rain", "Turn the street lamps on"]) {
      await until(async () => (await conformState(driver)) === "none", "the file to be measured", 60_000);
      await typeInstruction(driver, instruction);
      await applyAndWait(driver, t, started.gallery);
    }
    await clickCss(driver, `${VIEW} [data-action="edit-compare"]`);
    await until(
      () => driver.executeScript(`return [...document.querySelectorAll('${VIEW} [data-slot="video-compare"] video')].every((v) => v.readyState >= 2)`),
      "both videos of the wipe",
    );
    await shot("chain-compare");
  } finally {
    await started.program.quit();
    await fixture.close();
    keyring.clear();
  }
}

// The set-up of a suite, called inside its describe(): before its tests the clips and the
// stand-in, the program in `looks` (unless `start` is false) showing the edit view; after them
// everything ended and removed. The returned holder is filled in before the first test.
export function editSuite({ looks = { language: "en", theme: "light" }, start = true } = {}) {
  const suite = { t: texts(looks.language), looks };
  before(async () => {
    keyring.clear();
    suite.fixture = await editFixture();
    if (!start) return;
    suite.started = await startProgram(suite.fixture.standIn, looks);
    suite.driver = suite.started.program.driver;
    await openEditView(suite.driver, suite.t);
  });
  after(async () => {
    await suite.started?.program.quit();
    await suite.fixture?.close();
    keyring.clear();
  });
  return suite;
}
