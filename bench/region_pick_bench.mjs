// One Material ID pick on a 3840 × 2160 pass image in the real webview, as the pick dialog
// runs it on every click: the colour-distance mask of the clicked colour, its 1.5 px Gaussian,
// the tint, and the tinted selection written to a canvas, against a baseline measured in
// turns with it in the same page: reading the same pixels (getImageData), one loop over
// them and writing them back (putImageData). Target: ratio ≤ 3, so the selection can follow
// the clicks live.
//
//   scripts/with-session.sh node bench/region_pick_bench.mjs build
//
// The page code is the interface's own source (image-generation/masks/mask-pixels.ts and the
// tint of local-ai/mask-image.ts), transpiled by TypeScript and evaluated in the program's page.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const build = path.resolve(process.argv[2] ?? path.join(root, "build"));
process.env.KORVANE_BINARY = path.join(build, "korvane");
if (process.getuid?.() === 0) process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = "1";
process.env.LIBGL_ALWAYS_SOFTWARE = "1";
const { launch, waitForPage } = await import(path.join(root, "tests/e2e/harness.mjs"));
const { printRow } = await import(path.join(root, "bench/rows.mjs"));
const ts = createRequire(path.join(root, "web/package.json"))("typescript");

// The module's code as a plain script: its imports dropped (they are types, or code the
// functions used here do not reach) and its exports made local declarations.
function pageScript(file) {
  const source = readFileSync(path.join(root, "web/src", file), "utf8");
  const { outputText } = ts.transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } });
  return outputText.replace(/^import .*$/gm, "").replace(/^export /gm, "");
}

const code = `${pageScript("image-generation/masks/mask-pixels.ts")}
${pageScript("local-ai/mask-image.ts").replace(/^async function build_selection_preview[\s\S]*$/m, "")}
const WIDTH = 3840, HEIGHT = 2160, ROUNDS = 7;
// Flat material regions: a grid of 12 × 8 blocks in 96 colours.
const canvas = document.createElement("canvas");
canvas.width = WIDTH; canvas.height = HEIGHT;
const context = canvas.getContext("2d", { willReadFrequently: true });
for (let by = 0; by < 8; by++) for (let bx = 0; bx < 12; bx++) {
  const i = by * 12 + bx;
  context.fillStyle = "rgb(" + ((i * 53) % 256) + "," + ((i * 97) % 256) + "," + ((i * 29) % 256) + ")";
  context.fillRect(bx * 320, by * 270, 320, 270);
}
const pass = context.getImageData(0, 0, WIDTH, HEIGHT);
const pixels = { data: pass.data, width: WIDTH, height: HEIGHT };
const overlay = document.createElement("canvas");
overlay.width = WIDTH; overlay.height = HEIGHT;
const overlayContext = overlay.getContext("2d");
const baseline = [], pick = [];
let check = 0;
const runBaseline = () => {
  const start = performance.now();
  const image = context.getImageData(0, 0, WIDTH, HEIGHT);
  const data = image.data;
  for (let i = 0; i < data.length; i += 4) data[i + 3] = 255 - (data[i] >> 7);
  context.putImageData(image, 0, 0);
  baseline.push(performance.now() - start);
};
const runPick = (round) => {
  const start = performance.now();
  const mask = colour_region_mask(pixels, 320 * (round % 12) + 160, 270 * (round % 8) + 135);
  const tinted = tint_mask(mask, SELECTION_TINT, 0.55);
  overlayContext.putImageData(new ImageData(tinted.data, WIDTH, HEIGHT), 0, 0);
  pick.push(performance.now() - start);
  check += mask.data[((270 * (round % 8) + 135) * WIDTH + 320 * (round % 12) + 160) * 4];
};
// In turns, the side going first changing every round.
for (let round = 0; round < ROUNDS; round++) {
  if (round % 2 === 0) { runBaseline(); runPick(round); } else { runPick(round); runBaseline(); }
}
return { baseline, pick, check };`;

const program = await launch();
try {
  await waitForPage(program.driver);
  const result = await program.driver.executeScript(code);
  if (result.check !== 255 * 7) throw new Error(`the pick missed its region (${result.check})`);
  printRow("region pick 3840x2160", { ours: result.pick, baseline: result.baseline }, "ms", 3, "getImageData + loop + putImageData");
} finally {
  await program.quit();
}
