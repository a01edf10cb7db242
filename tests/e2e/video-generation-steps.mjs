// What the video generation suites share: the stand-in's scenario (an account, the default
// catalogue, jobs held "pending" until a case lets them finish), the program started with a
// gallery folder and the key, the user's steps in the view, and readers for what the program
// sent and saved.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { defaultPricing } from "../fixtures/api-server/main.mjs";
import { invokeInPage, startApiStandIn, until } from "./harness.mjs";
import { pendingJobs } from "./image-generation-steps.mjs";
import { screenshot } from "./server-link-steps.mjs";
import { clickCss, clickText } from "./settings-page.mjs";
import { KEY, formField, galleryVideos, makeClip, startProgram, submissions, texts } from "./video-upscale-steps.mjs";

export { formField, galleryVideos, makeClip, pendingJobs, screenshot, startProgram, submissions, texts };

export const MODEL = "gemini-omni-1.1-flash";
// The catalogue's model with reference videos and audios.
export const REFERENCE_MODEL = "bytedance/seedance-2.5";
export const VIEW = '[data-view="video-generate"]';
export const GENERATE = "[data-video-generate-button]";

// The stand-in with one account holding `credits` and `jobs` as its job scripts.
export const videoStandIn = ({ credits = 500, jobs }) =>
  startApiStandIn({
    accounts: [{ id: "main", key: KEY, credits_remaining: credits, credits_total: 1000 }],
    pricing: defaultPricing(),
    jobs,
  });

// A job script for new jobs of `model` that answers "pending" until the case releases it.
export const heldJob = (model, result) => ({ model, statuses: ["pending"], result: { type: "video/mp4", file: result } });

// The stand-in's control API: the job answers "done" from its next poll on, with `result`
// (a file) instead of its script's when given.
export async function releaseJob(standIn, jobId, result) {
  const answer = await fetch(`${standIn.server.control}/jobs/${jobId}`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ statuses: ["done"], ...(result ? { result: { type: "video/mp4", file: result } } : {}) }),
  });
  assert.ok(answer.ok, `releasing ${jobId}: ${answer.status}`);
}

export const jobIdOf = (submission) => submission.headers["x-job-id"];
export const fieldValue = (submission, name) => formField(submission, name)?.value;

// The `count`th submission (from 1) once the stand-in has answered it.
export const nthSubmission = (standIn, count) =>
  until(() => {
    const sent = submissions(standIn);
    return sent.length >= count && sent[count - 1].outcome !== null ? sent[count - 1] : null;
  }, `submission ${count}`, 60_000);

export const videoDot = (driver, label) =>
  driver.executeScript(`return !!document.querySelector('[role="img"][aria-label="' + arguments[0] + '"]')`, label);

export const js = (driver, script, ...args) => driver.executeScript(script, ...args);
export const exists = (driver, selector) => js(driver, "return !!document.querySelector(arguments[0])", selector);
export const textOf = (driver, selector) => js(driver, "return document.querySelector(arguments[0])?.textContent ?? null", selector);
export const generateEnabled = (driver) => js(driver, "return document.querySelector(arguments[0])?.disabled === false", GENERATE);

// The view from the sidebar, once the catalogue has come in (the estimate is shown).
export async function openVideoView(driver, t) {
  await clickText(driver, t.common.appSidebar.video, '[data-sidebar="menu-button"]');
  await until(() => exists(driver, `${VIEW} [data-slot="credit-estimate"]`), "the video view with its estimate", 60_000);
}

export async function typePrompt(driver, text) {
  const box = await until(() => js(driver, `return document.querySelector('${VIEW} [data-video-prompt]')`), "the prompt box");
  await box.sendKeys(text);
}

// Presses "Generate video" once it is on.
export async function pressGenerate(driver) {
  await until(() => generateEnabled(driver), "the generate button to be on", 60_000);
  await clickCss(driver, GENERATE);
}

// Opens the model list and picks the model `id`. The list of tall entries reaches below the
// window, out of a pointer's reach, so the entry is clicked from the page.
export async function chooseModel(driver, id) {
  await clickCss(driver, `${VIEW} [data-slot="model-select"]`);
  const option = `[data-model-option="${id}"]`;
  await until(() => exists(driver, option), `the option ${id}`);
  await js(driver, "document.querySelector(arguments[0]).click()", option);
  await until(async () => !(await exists(driver, '[role="listbox"]')), "the list to close");
}

// Clicks a parameter button (`data-duration`, `data-resolution`, `data-aspect-ratio`) and
// waits for it to be the pressed one.
export async function chooseButton(driver, attribute, value) {
  const selector = `${VIEW} [data-slot="video-parameters"] [${attribute}="${value}"]`;
  await clickCss(driver, selector);
  await until(() => js(driver, "return document.querySelector(arguments[0])?.getAttribute('aria-pressed') === 'true'", selector), `${attribute} ${value}`);
}

// Switches beats on and writes `texts` into as many beats ("" leaves a beat blank), each
// added with "Add beat" and written in its editor.
export async function writeBeats(driver, t, texts) {
  await clickCss(driver, `${VIEW} [data-slot="video-prompt"] button[role="switch"]`);
  await until(() => exists(driver, `${VIEW} [data-slot="storyboard-timeline"] [data-beat="0"]`), "the storyboard");
  for (const [index, text] of texts.entries()) {
    if (index === 0) await clickCss(driver, `${VIEW} [data-beat="0"]`);
    else await clickText(driver, t.video.beats.add, `${VIEW} [data-slot="storyboard-timeline"] button`);
    await until(() => exists(driver, `${VIEW} [data-beat="${index}"][data-selected]`), `beat ${index + 1} selected`);
    if (text === "") continue;
    const field = await until(() => js(driver, `return document.querySelector('${VIEW} [data-beat-text]')`), "the beat's text field");
    await field.sendKeys(text);
    await until(async () => (await textOf(driver, `${VIEW} [data-beat="${index}"]`))?.includes(text), `beat ${index + 1} on the timeline`);
  }
}

// The chips of the jobs strip, in order: {id, status}.
export const jobChips = (driver) =>
  js(driver, "return [...document.querySelectorAll('[data-video-job]')].map((e) => ({ id: e.dataset.videoJob, status: e.dataset.status }))");

// Waits until the strip shows the jobs `ids` with `status` each.
export const chipsWith = (driver, ids, status) =>
  until(async () => {
    const chips = await jobChips(driver);
    return ids.every((id) => chips.some((chip) => chip.id === id && chip.status === status)) ? chips : null;
  }, `${ids.length} ${status} chips`, 90_000);

// The shown clip, once it can be played: its element and address.
export const shownClip = (driver) =>
  until(
    () => js(driver, `const v = document.querySelector('${VIEW} [data-slot="video-viewport"] video'); return v && v.readyState >= 2 ? v.currentSrc : null`),
    "the clip in the player",
    60_000,
  );

// Moves the player to `seconds` and waits for the seek to land.
export async function seekPlayer(driver, seconds) {
  await js(
    driver,
    `const v = document.querySelector('${VIEW} [data-slot="video-viewport"] video');
     window.__seeked = false;
     v.pause();
     v.addEventListener("seeked", () => (window.__seeked = true), { once: true });
     v.currentTime = arguments[0];`,
    seconds,
  );
  await until(() => js(driver, "return window.__seeked === true"), "the player to seek");
}

export const videoRecord = async (driver, file) => JSON.parse((await invokeInPage(driver, "read_video_metadata", { path: file })).ok);

// The length of a media file in seconds, from its container.
export const mediaSeconds = (file) =>
  Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" }).trim());

// An image decoded to 8-bit RGB: its size and pixel(x, y) → [r, g, b].
export function decodeImage(file) {
  const [width, height] = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file], {
    encoding: "utf8",
  })
    .trim()
    .split(",")
    .map(Number);
  const rgb = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], { maxBuffer: 64 << 20 });
  const pixel = (x, y) => [...rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
  return { width, height, pixel };
}

// A 640×360 24 fps clip of one colour per second (`colours`, ffmpeg colour names) with a
// white 160×90 block in its top-left corner, so that a frame shows both its moment and its
// orientation.
export function makeColourClip(file, colours) {
  const inputs = colours.map((colour, i) => `color=c=${colour}:size=640x360:rate=24:duration=1[c${i}]`).join(";");
  const joined = `${colours.map((_, i) => `[c${i}]`).join("")}concat=n=${colours.length}:v=1:a=0,drawbox=x=0:y=0:w=160:h=90:color=white:t=fill[v]`;
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-filter_complex", `${inputs};${joined}`, "-map", "[v]",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "24", "-movflags", "+faststart", file,
  ]);
  return file;
}

export { clickCss, clickText };

// A generated clip's gallery file, found by the job's interaction id in its record.
export async function savedClipOf(driver, gallery, submission) {
  const wanted = `interaction-${jobIdOf(submission).slice(0, 8)}`;
  for (const name of galleryVideos(gallery)) {
    const record = await videoRecord(driver, path.join(gallery, name));
    if (record.generationId === wanted) return { file: path.join(gallery, name), record };
  }
  return null;
}

// The storyboard suites' walk through the view: `prompt` typed when given, beats written from
// `beats`, the form taken as "video-generation-beats-<look>", two jobs of that form generated
// and let finish, and the result with the jobs strip taken as "video-generation-result-<look>".
// Gives the two submissions.
export async function storyboardAndStrip({ driver, standIn, t, look, prompt, beats }) {
  await openVideoView(driver, t);
  if (prompt) await typePrompt(driver, prompt);
  await writeBeats(driver, t, beats);
  await screenshot(driver, `video-generation-beats-${look}`);
  const sent = [];
  for (const count of [1, 2]) {
    await pressGenerate(driver);
    sent.push(await nthSubmission(standIn, count));
  }
  for (const submission of sent) await releaseJob(standIn, jobIdOf(submission));
  await chipsWith(driver, sent.map(jobIdOf), "done");
  await shownClip(driver);
  await screenshot(driver, `video-generation-result-${look}`);
  return sent;
}

export const screenshotsWanted = Boolean(process.env.KORVANE_E2E_SCREENSHOTS);
// Three beats with a blank one between two written ones.
export const STORY = ["a red ball rolls in from the left", "", "the ball stops against the wall"];

// Makes `makeFiles(folder)` in a temporary folder, starts the stand-in with `scenario(files)`
// and a program in `looks` against it. `close()` ends both and removes the folder.
async function startVideoProgram(looks, makeFiles, scenario) {
  const clips = mkdtempSync(path.join(tmpdir(), "korvane-video-generation-"));
  const closing = [() => rmSync(clips, { recursive: true, force: true })];
  const close = async () => {
    for (const step of closing.reverse()) await step();
  };
  try {
    const files = makeFiles(clips);
    const standIn = await videoStandIn(scenario(files));
    closing.push(() => standIn.server.close());
    const started = await startProgram(standIn, looks);
    closing.push(() => started.program.quit());
    return { ...started, driver: started.program.driver, files, standIn, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// For a describe block whose cases share one program: filled in by its before() as
// startVideoProgram gives it, and ended by its after().
export function sharedVideoProgram(looks, makeFiles, scenario) {
  const suite = {};
  before(async () => Object.assign(suite, await startVideoProgram(looks, makeFiles, scenario)));
  after(() => suite.close?.());
  return suite;
}

// Runs `body({ driver, standIn, gallery })` with a program in `looks` against a stand-in whose
// jobs of MODEL are held until released and then serve a 3-second clip; ends both after.
export async function withHeldJobs(looks, body) {
  const started = await startVideoProgram(
    looks,
    (clips) => ({ result: makeClip(path.join(clips, "provider-result.mp4"), { seconds: 3 }) }),
    ({ result }) => ({ jobs: [heldJob(MODEL, result)] }),
  );
  try {
    return await body(started);
  } finally {
    await started.close();
  }
}
