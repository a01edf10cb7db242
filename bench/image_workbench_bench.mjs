// How long the markup workbench takes to show a change, in the real program: a 6000 × 4000
// source with 49 operations (strokes, markers, a crop, a rotation) made with the pointer, then
// an arrow pushed as the 50th, timed from the pointer's release until the visible canvas holds
// the new render (a pixel read back). The baseline, in the same page: one drawImage of a
// 6000 × 4000 bitmap onto a canvas of that size, a pixel read back, on a GPU canvas and on a
// memory canvas, the faster counting. The two sides run in turns; prints the row of their
// medians (target: at most 3).
//
//   scripts/with-session.sh node bench/image_workbench_bench.mjs [BUILD_DIR]
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.KORVANE_BINARY ??= path.resolve(here, "..", process.argv[2] ?? "build", "korvane");
process.env.LIBGL_ALWAYS_SOFTWARE = "1";
if (process.getuid?.() === 0) process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = "1";
const { until } = await import("../tests/e2e/harness.mjs");
const { canvasState, chooseTool, clickAt, dragThrough, launchWorkbench, untilShown } = await import(
  "../tests/e2e/image_workbench_steps.mjs"
);
const { chooseSource, clickButton } = await import("../tests/e2e/tool-views.mjs");
const { alternate, printRow, spread } = await import("./rows.mjs");

const WIDTH = 6000;
const HEIGHT = 4000;
const RUNS = 7;
// The WebDriver key code of Control.
const CONTROL = "\uE009";

const { program, driver, work } = await launchWorkbench("Markup & Edit");
try {
  await driver.manage().setTimeouts({ script: 120_000 });
  const source = path.join(work, "large.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${WIDTH}x${HEIGHT}`, "-frames:v", "1", source]);
  await chooseSource(driver, source, ["Open an image"]);
  await until(async () => (await canvasState(driver))?.count > 0, "the source on the canvas", 120_000);

  let pushed = 0;
  const push = async (act) => {
    await act();
    pushed += 1;
    await untilShown(driver, pushed, `operation ${pushed}`);
  };
  const tools = ["draw", "rectangle", "arrow"];
  for (let i = 0; i < 20; i++) {
    await chooseTool(driver, tools[i % 3]);
    const y = 300 + i * 170;
    await push(() => dragThrough(driver, [[400, y], [1800, y + 120], [3200, y - 60], [4600, y + 90]]));
  }
  await chooseTool(driver, "step");
  for (let i = 0; i < 25; i++) await push(() => clickAt(driver, 700 + (i % 5) * 1100, 600 + Math.floor(i / 5) * 700));
  await chooseTool(driver, "crop");
  await dragThrough(driver, [[150, 120], [3000, 2000], [5850, 3880]]);
  await push(() => clickButton(driver, "Apply crop"));
  await push(() => driver.findElement({ css: 'button[aria-label="Rotate right"]' }).click());
  await chooseTool(driver, "draw");
  await push(() => dragThrough(driver, [[300, 300], [900, 1500], [1600, 800]]));
  await push(() => dragThrough(driver, [[2000, 4000], [2600, 3000], [3300, 4800]]));
  if (pushed !== 49) throw new Error(`expected 49 operations, made ${pushed}`);
  const { width, height } = await canvasState(driver);

  // Arms a timer from the next `event` to the read-back of the canvas once it shows `operations`.
  const armTimer = (event, operations) =>
    driver.executeScript(`
      const canvas = document.querySelector('[data-slot="workbench-canvas"]');
      window.__timing = null;
      const start = { at: 0 };
      window.addEventListener(arguments[0], () => { start.at = performance.now(); }, { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (canvas.dataset.operations !== String(arguments[1])) return;
        canvas.getContext("2d").getImageData(0, 0, 1, 1);
        window.__timing = performance.now() - start.at;
        observer.disconnect();
      });
      observer.observe(canvas, { attributes: true, attributeFilter: ["data-rendered"] });`, event, operations);
  const timed = () => until(() => driver.executeScript("return window.__timing"), "the timed render");

  // From the release that pushes the arrow to the read-back of the canvas after its render.
  // Each run starts its arrow somewhere else: a press where the last one was, soon after it,
  // is a double click, which toggles the view's zoom. The undo after it replays the 49 from
  // the source; its time is printed beside.
  await chooseTool(driver, "arrow");
  const undoMs = [];
  let run = 0;
  const ours = async () => {
    await armTimer("pointerup", 50);
    await dragThrough(driver, [[800 + (run % 8) * 150, 3000], [2400 + (run % 8) * 150, 1200]]);
    run += 1;
    const ms = await timed();
    await armTimer("keydown", 49);
    await driver.actions({ async: true }).keyDown(CONTROL).sendKeys("z").keyUp(CONTROL).perform();
    undoMs.push(await timed());
    return ms;
  };

  // The baseline on both kinds of canvas, from a source canvas of the same kind onto one target
  // canvas, as the workbench draws its base onto the one visible canvas: the GPU kind and the
  // memory kind the workbench uses. The faster of the two is the turn's baseline.
  const kindTimes = { gpu: [], memory: [] };
  const baseline = async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const kinds = { gpu: undefined, memory: { willReadFrequently: true } };
      const result = {};
      for (const [kind, options] of Object.entries(kinds)) {
        const canvas = () => { const c = document.createElement("canvas"); c.width = ${WIDTH}; c.height = ${HEIGHT}; return c; };
        const paint = canvas();
        const g = paint.getContext("2d", options);
        const gradient = g.createLinearGradient(0, 0, ${WIDTH}, ${HEIGHT});
        gradient.addColorStop(0, "#204080"); gradient.addColorStop(1, "#e0a030");
        g.fillStyle = gradient; g.fillRect(0, 0, ${WIDTH}, ${HEIGHT});
        const target = canvas();
        const context = target.getContext("2d", options);
        // One untimed draw first, so that no run pays for setting up the target's pixels.
        context.drawImage(paint, 0, 0);
        context.getImageData(0, 0, 1, 1);
        const start = performance.now();
        context.drawImage(paint, 0, 0);
        context.getImageData(0, 0, 1, 1);
        result[kind] = performance.now() - start;
        target.width = 0;
        paint.width = 0;
      }
      done(result);`);
    kindTimes.gpu.push(result.gpu);
    kindTimes.memory.push(result.memory);
    return Math.min(result.gpu, result.memory);
  };
  const turns = await alternate(RUNS, ours, baseline);

  console.log(`source ${WIDTH} × ${HEIGHT}, 49 operations, visible canvas ${width} × ${height}`);
  console.log(`undo to 49, replayed from the source: median ${spread(undoMs).median.toFixed(1)} ms of ${undoMs.map((v) => v.toFixed(1)).join(", ")}`);
  for (const [kind, times] of Object.entries(kindTimes))
    console.log(`baseline drawImage ${WIDTH} × ${HEIGHT} on a ${kind} canvas: median ${spread(times).median.toFixed(1)} ms of ${times.map((v) => v.toFixed(1)).join(", ")}`);
  printRow("workbench render after the 50th push", turns, "ms", 3, "one drawImage 6000x4000, faster canvas");
} finally {
  await program.quit();
}
process.exit(0);
