// How the gallery view grows with its folder, in the real program: a folder of 50 and then
// of 5,000 small PNG results (each carrying its generation record) beside 200 MP4 clips, each
// opened by a program of its own (with cold caches) in turns. For each it times the switch to
// the gallery view until the first row of tiles is painted, reads the web process's resident
// memory once the grid has settled, and scrolls the grid to its end while recording the
// longest gap between two painted frames. The rows: the 5,000 / 50 ratios of the time and the
// memory (targets: at most 3 and 5), and the longest stall of the 5,000 against a control in
// the same program: as many plain tiles in a box of the grid's size and columns, scrolled the
// same way (target: at most 1.2).
//
//   scripts/with-session.sh node bench/gallery_growth_bench.mjs [BUILD_DIR]
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.KORVANE_BINARY ??= path.resolve(here, "..", process.argv[2] ?? "build", "korvane");
process.env.LIBGL_ALWAYS_SOFTWARE = "1";
if (process.getuid?.() === 0) process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = "1";
const { invokeInPage, launch, privateFolders, until, waitForPage, writeSettings } = await import("../tests/e2e/harness.mjs");
const { MIN_TURNS, printFailedRow, printRow } = await import("./rows.mjs");

const CLIPS = 200;
const record = (i) =>
  JSON.stringify({
    schemaVersion: "1.0",
    createdAt: "2026-01-02T09:30:00.000Z",
    prompt: `result ${i}`,
    model: "gemini-image",
    parameters: { modelParams: {}, aspectRatio: "1:1", imageSize: "1K", thinkingLevel: "low" },
    renderPasses: {},
    generationId: null,
  });

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

// One saved image and one saved clip, made through the program's own save commands, copied
// under distinct names until the folder holds `images` images and the clips.
async function fillFolder(driver, folder, images, media) {
  if (existsSync(folder)) return readdirSync(folder).length;
  mkdirSync(folder, { recursive: true });
  const png = await invokeInPage(driver, "save_generation_image", {
    folder,
    pngBase64: readFileSync(path.join(media, "small.png")).toString("base64"),
    metadataJson: record(0),
  });
  const clip = await invokeInPage(driver, "save_generation_video", {
    folder,
    videoBase64: readFileSync(path.join(media, "clip.mp4")).toString("base64"),
    metadataJson: JSON.stringify({ schemaVersion: "1.0", createdAt: "2026-01-02T09:30:00.000Z", modality: "video", prompt: "p", model: "veo", parameters: { aspectRatio: "16:9", durationSeconds: 1 }, generationId: null }),
    extension: "mp4",
  });
  if (!png.ok || !clip.ok) throw new Error(`saving failed: ${JSON.stringify(png)} ${JSON.stringify(clip)}`);
  for (let i = 1; i < images; i++) copyFileSync(png.ok, path.join(folder, `20260101-${String(i).padStart(9, "0")}.png`));
  for (let i = 1; i < CLIPS; i++) copyFileSync(clip.ok, path.join(folder, `20260101-${String(i).padStart(9, "0")}.mp4`));
  return readdirSync(folder).length;
}

// The resident memory of the program's web process, found by the data folder in its
// environment.
function webProcessRss(folders) {
  let total = 0;
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!comm.startsWith("WebKitWebProces")) continue;
      if (!readFileSync(`/proc/${pid}/environ`, "latin1").includes(`XDG_DATA_HOME=${folders.env.XDG_DATA_HOME}\0`)) continue;
      const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
      total += Number(line.split(/\s+/)[1]) * 1024;
    } catch {
      // A process that ended meanwhile.
    }
  }
  return total;
}

// Scrolls the element a view at a time, one step a frame, to its end; answers the longest
// gap between two frames (run in the page, `arguments[0]` the element).
const SCROLL_TO_END = `
  const grid = arguments[0];
  const done = arguments[arguments.length - 1];
  let last = performance.now(), longest = 0;
  const step = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) return done(longest);
    grid.scrollTop += grid.clientHeight;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// The control: a box over the grid, of its place, size, padding and columns, holding `count`
// plain tiles of the grid's tile size, all drawn; answers its longest stall scrolled as the
// grid is, and removes it.
const CONTROL = `
  const count = arguments[0];
  const done = arguments[arguments.length - 1];
  const grid = document.querySelector('[data-slot=gallery-grid]');
  const tile = grid.querySelector('[data-gallery-tile]');
  const body = tile.parentElement;
  const style = getComputedStyle(grid);
  const rect = grid.getBoundingClientRect();
  const box = document.createElement('div');
  Object.assign(box.style, { position: 'fixed', left: rect.left + 'px', top: rect.top + 'px', width: rect.width + 'px',
    height: rect.height + 'px', overflowY: 'auto', padding: style.padding, boxSizing: style.boxSizing, zIndex: 100000,
    background: style.backgroundColor || 'white' });
  const inner = document.createElement('div');
  Object.assign(inner.style, { display: 'grid', gridTemplateColumns: getComputedStyle(body).gridTemplateColumns,
    gap: getComputedStyle(body).gap });
  const side = tile.getBoundingClientRect().width;
  for (let i = 0; i < count; i++) {
    const t = document.createElement('div');
    Object.assign(t.style, { height: side + 'px', borderRadius: '6px', background: 'hsl(' + (i * 37 % 360) + ' 40% 70%)' });
    inner.appendChild(t);
  }
  box.appendChild(inner);
  document.body.appendChild(box);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    let last = performance.now(), longest = 0;
    const step = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) { box.remove(); return done(longest); }
      box.scrollTop += box.clientHeight;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));`;

// One program on the folder `gallery` (filled with `images` images on first use). With
// `control`, the control scroll runs too, before or after the grid's as `controlFirst` says.
async function measure(gallery, images, media, { control = false, controlFirst = false } = {}) {
  const folders = privateFolders();
  writeSettings(folders, { language: "en", galleryFolder: gallery, galleryThumbnailSize: "medium" });
  const program = await launch({ folders });
  try {
    const { driver } = program;
    await waitForPage(driver);
    await driver.manage().setTimeouts({ script: 180_000 });
    const count = await fillFolder(driver, gallery, images, media);
    const findEntry = "[...document.querySelectorAll('[data-sidebar=menu-button]')].find((e) => e.textContent.trim() === 'Gallery')";
    await until(() => driver.executeScript(`return !!${findEntry}`), "the sidebar's Gallery entry", 60_000);
    // From the press on the sidebar entry to the frame after the first row's tiles loaded.
    const firstRowMs = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const entry = ${findEntry};
      const start = performance.now();
      entry.click();
      const check = () => {
        const tiles = [...document.querySelectorAll('[data-slot=gallery-grid] [data-gallery-tile]')].slice(0, 2);
        if (tiles.length === 2 && tiles.every((t) => t.dataset.tileState === 'loaded')) {
          requestAnimationFrame(() => done(performance.now() - start));
        } else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);`);
    await until(() => driver.executeScript("return !document.querySelector('[data-gallery-refresh] svg.animate-spin')"), "the load to end", 120_000);
    const tiles = await driver.executeScript("return document.querySelectorAll('[data-gallery-tile]').length");
    // Settled: the thumbnail queue and the tiles in view have had their time.
    await until(async () => {
      const pending = await driver.executeScript(
        "const grid = document.querySelector('[data-slot=gallery-grid]').getBoundingClientRect(); return [...document.querySelectorAll('[data-gallery-tile][data-tile-state=loading]')].filter((t) => { const r = t.getBoundingClientRect(); return r.bottom > grid.top && r.top < grid.bottom; }).length",
      );
      return pending === 0;
    }, "the tiles in view", 120_000);
    const rss = webProcessRss(folders);
    const grid = await driver.findElement({ css: "[data-slot=gallery-grid]" });
    const controlStall = async () => driver.executeAsyncScript(CONTROL, count);
    let controlStallMs = null;
    if (control && controlFirst) controlStallMs = await controlStall();
    const longestStallMs = await driver.executeAsyncScript(SCROLL_TO_END, grid);
    if (control && !controlFirst) controlStallMs = await controlStall();
    return { count, tiles, firstRowMs, rss, longestStallMs, controlStallMs };
  } finally {
    await program.quit();
  }
}

const media = privateFolders().root;
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=256x256:duration=1", "-frames:v", "1", path.join(media, "small.png"));
ffmpeg(
  "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1",
  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path.join(media, "clip.mp4"),
);

const small = [], large = [];
try {
  const smallFolder = path.join(media, "gallery-50");
  const largeFolder = path.join(media, "gallery-5000");
  for (let turn = 0; turn < MIN_TURNS; turn++) {
    const runSmall = async () => small.push(await measure(smallFolder, 50, media));
    const runLarge = async () => large.push(await measure(largeFolder, 5000, media, { control: true, controlFirst: turn % 2 === 1 }));
    if (turn % 2 === 0) { await runSmall(); await runLarge(); } else { await runLarge(); await runSmall(); }
  }
} catch (error) {
  console.error(`gallery bench failed: ${error.stack ?? error}`);
  for (const row of ["gallery 5000/50 first row", "gallery 5000/50 web process memory", "gallery 5000 longest scroll stall vs plain tiles"])
    printFailedRow(row, String(error));
  process.exit(1);
}
const mb = (bytes) => (bytes / 1048576).toFixed(1);
for (const [name, runs] of [["50", small], ["5000", large]]) {
  const run = runs.at(-1);
  console.log(
    `gallery ${name} images + ${CLIPS} clips (last turn): ${run.count} files, ${run.tiles} tiles, first row ${run.firstRowMs.toFixed(0)} ms, web process ${mb(run.rss)} MiB, longest stall while scrolling ${run.longestStallMs.toFixed(0)} ms`,
  );
}
const side = (runs, key, scale = 1) => runs.map((r) => r[key] * scale);
printRow("gallery 5000/50 first row", { ours: side(large, "firstRowMs"), baseline: side(small, "firstRowMs") }, "ms", 3, "50 items");
printRow("gallery 5000/50 web process memory", { ours: side(large, "rss", 1 / 1048576), baseline: side(small, "rss", 1 / 1048576) }, "MiB", 5, "50 items");
printRow("gallery 5000 longest scroll stall vs plain tiles", { ours: side(large, "longestStallMs"), baseline: side(large, "controlStallMs") }, "ms", 1.2, "5000 plain tiles");
process.exit(0);
