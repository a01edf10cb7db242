// Runs end-to-end files side by side, each under node's test runner inside a private session of
// its own (scripts/with-session.sh: its own display, D-Bus, keyring and XDG folders), so that no
// file sees another's windows, clipboard, grabs or data. Called by run.sh.
//   node run-files.mjs BUILD_DIR [FILE.test.mjs ...]
// E2E_JOBS sets how many files run at once (default: a third of the cores rounded up, 1 to 6).
// A file that must not share the machine carries a line `// e2e-runs-alone: <why>` and runs
// after the others, alone. A file whose page takes gigabytes carries `// e2e-memory-heavy: <why>`
// and shares the machine with any file but another such one. Every file's output is kept in BUILD_DIR/e2e-logs/ and printed whole
// when it fails; the run closes with one line "N passed, N failed" over all cases.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, existsSync, writeFileSync, openSync, closeSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const withSession = path.resolve(here, "../../scripts/with-session.sh");
const [buildArg, ...fileArgs] = process.argv.slice(2);
if (!buildArg) {
  console.error("usage: run-files.mjs BUILD_DIR [FILE.test.mjs ...]");
  process.exit(2);
}
const build = path.resolve(buildArg);
const logs = path.join(build, "e2e-logs");
mkdirSync(logs, { recursive: true });

// Each case and each file as a whole must end within this; past it a file counts as failed. The
// longest file (the 3D view's) takes about a minute at rest and twice that on a busy machine.
const FILE_LIMIT_MS = 300_000;
// A session that outlives node's own limit (a hung start, say) is ended this much later.
const KILL_GRACE_MS = 60_000;

// A third of the cores, rounded up (3 of 8, 1 of 2): each program draws its page in software,
// and the suites that feed a microphone in real time or wait on WebKit's media stack overran
// their bounds at half the cores on a busy machine.
function defaultJobs() {
  return Math.min(6, Math.max(1, Math.ceil(os.availableParallelism() / 3)));
}
const jobs = process.env.E2E_JOBS ? Number(process.env.E2E_JOBS) : defaultJobs();
if (!Number.isInteger(jobs) || jobs < 1) {
  console.error(`run-files: E2E_JOBS must be a whole number of at least 1, not "${process.env.E2E_JOBS}"`);
  process.exit(2);
}

const files = (fileArgs.length ? fileArgs.map((f) => path.basename(f)) : readdirSync(here).filter((f) => f.endsWith(".test.mjs"))).sort();
const ALONE = /^\/\/ e2e-runs-alone: (.+)$/m;
const HEAVY = /^\/\/ e2e-memory-heavy: (.+)$/m;
const aloneReason = new Map();
const heavy = new Set();
for (const file of files) {
  const text = readFileSync(path.join(here, file), "utf8");
  const match = ALONE.exec(text);
  if (match) aloneReason.set(file, match[1].trim());
  if (HEAVY.test(text)) heavy.add(file);
}

// Longest files first, by the durations of the last run in this build folder (a fresh one runs
// the biggest files first), so that no long file starts last and holds up the end.
const historyFile = path.join(build, "e2e-durations.json");
const history = existsSync(historyFile) ? JSON.parse(readFileSync(historyFile, "utf8")) : {};
const weight = (file) => history[file] ?? readFileSync(path.join(here, file)).length;
const byWeight = (a, b) => weight(b) - weight(a) || a.localeCompare(b);
const shared = files.filter((f) => !aloneReason.has(f)).sort(byWeight);
const alone = files.filter((f) => aloneReason.has(f)).sort(byWeight);

// The closing summary of node's TAP reporter: "# tests N", "# pass N", "# fail N", … (the
// last of each, should the program's own output hold such a line).
function summaryCounts(text) {
  const count = (name) => Number([...text.matchAll(new RegExp(`^# ${name} (\\d+)$`, "gm"))].at(-1)?.[1] ?? 0);
  return { tests: count("tests"), pass: count("pass"), fail: count("fail"), cancelled: count("cancelled"), skipped: count("skipped") };
}

function runFile(file) {
  const started = Date.now();
  const log = path.join(logs, file.replace(/\.test\.mjs$/, ".log"));
  const out = openSync(log, "w");
  const env = { ...process.env };
  delete env.KORVANE_SESSION_ACTIVE; // a session of its own even when run.sh runs inside one
  const child = spawn(
    withSession,
    [
      "node",
      "--test",
      "--test-force-exit",
      `--test-timeout=${FILE_LIMIT_MS}`,
      "--test-reporter=tap",
      file,
    ],
    { cwd: here, env, stdio: ["ignore", out, out], detached: true },
  );
  closeSync(out);
  let overran = false;
  const watchdog = setTimeout(() => {
    overran = true;
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }, FILE_LIMIT_MS + KILL_GRACE_MS);
  return new Promise((resolve) => {
    child.on("exit", (code, signal) => {
      clearTimeout(watchdog);
      const seconds = (Date.now() - started) / 1000;
      const counts = summaryCounts(readFileSync(log, "utf8"));
      const problems = [];
      if (overran) problems.push(`ran past ${(FILE_LIMIT_MS + KILL_GRACE_MS) / 1000} s and was ended`);
      else if (code !== 0) problems.push(signal ? `ended by ${signal}` : `exit status ${code}`);
      if (counts.fail || counts.cancelled) problems.push(`${counts.fail + counts.cancelled} failed`);
      if (!overran && counts.tests === 0) problems.push("no test ran");
      resolve({ file, seconds, counts, problems, log });
    });
  });
}

const results = [];
function report(result) {
  results.push(result);
  const { file, seconds, counts, problems, log } = result;
  const line = `${counts.pass} passed${counts.skipped ? `, ${counts.skipped} skipped` : ""} in ${seconds.toFixed(1)} s`;
  if (problems.length === 0) {
    console.log(`ok   ${file}: ${line}`);
    return;
  }
  console.log(`FAIL ${file}: ${problems.join(", ")}; ${line}`);
  console.log(`---- ${file} (${log})`);
  console.log(readFileSync(log, "utf8").trimEnd());
  console.log(`---- end of ${file}`);
}

// The next file a free worker may start: the first in the queue, passing over memory-heavy
// files while one of them runs. A worker that finds only such files waits for the running one.
async function runPool(queue, width) {
  let heavyRunning = false;
  const waiting = [];
  const next = async () => {
    for (;;) {
      const at = queue.findIndex((file) => !(heavyRunning && heavy.has(file)));
      if (at >= 0) return queue.splice(at, 1)[0];
      if (queue.length === 0) return undefined;
      await new Promise((resolve) => waiting.push(resolve));
    }
  };
  const workers = Array.from({ length: Math.min(width, queue.length) }, async () => {
    for (let file = await next(); file; file = await next()) {
      const isHeavy = heavy.has(file);
      if (isHeavy) heavyRunning = true;
      report(await runFile(file));
      if (isHeavy) {
        heavyRunning = false;
        for (const wake of waiting.splice(0)) wake();
      }
    }
  });
  await Promise.all(workers);
}

const wallStart = Date.now();
console.log(`e2e: ${files.length} files, ${jobs} at a time${alone.length ? `, then ${alone.length} alone` : ""}`);
await runPool([...shared], jobs);
for (const file of alone) console.log(`e2e: ${file} runs alone: ${aloneReason.get(file)}`);
await runPool([...alone], 1);

// A file that failed while sharing the machine runs once more, alone. If it passes then, its
// failure came from the load beside it: it is named below as one that cannot share the machine
// yet, and its second run stands. A file that fails alone too has failed.
const sharedFailures = results.filter((r) => r.problems.length && shared.includes(r.file));
const needsMachine = [];
for (const first of sharedFailures) {
  console.log(`e2e: ${first.file} runs again alone after failing beside others`);
  const second = await runFile(first.file);
  report(second);
  results.splice(results.indexOf(first), 1);
  if (second.problems.length === 0) needsMachine.push(first.file);
}

const durations = { ...history };
for (const { file, seconds, problems } of results) if (problems.length === 0) durations[file] = Math.round(seconds * 1000);
writeFileSync(historyFile, JSON.stringify(durations, null, 1));

const total = (key) => results.reduce((sum, r) => sum + r.counts[key], 0);
const failedFiles = results.filter((r) => r.problems.length);
const minutes = ((Date.now() - wallStart) / 60_000).toFixed(1);
for (const file of needsMachine) console.log(`passed only alone: ${file}`);
for (const { file, problems } of failedFiles) console.log(`failed: ${file} (${problems.join(", ")})`);
console.log(`e2e: ${files.length} files (${failedFiles.length} failed) in ${minutes} min, ${jobs} at a time`);
// The closing line alone, in the plain form that CI reads.
console.log(`e2e: ${total("pass")} passed, ${total("fail") + total("cancelled")} failed, ${total("skipped")} skipped`);
process.exit(failedFiles.length ? 1 : 0);
