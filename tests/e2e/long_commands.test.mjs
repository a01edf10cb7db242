// Long commands and the main loop: while a trim, a conform, a large save or a keyring call that
// the Secret Service holds up is running, the page's other calls (cpu_status here) are still
// answered at once; and SIGTERM ends the program within 2 s whatever runs, leaving no work file
// in its private folder and nothing half-written in the gallery or beside the source.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, readlinkSync, statSync, existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { binary, launch, privateFolders, until, waitForPage } from "./harness.mjs";
import { makeClip } from "./video-edit-steps.mjs";

const KEY = "kv_EndToEndLongCommandsKey_0000000000000000001";
const ENTRY = ["service", "korvane-desktop", "user", "api_key"];
const clearKey = () => {
  try {
    execFileSync("secret-tool", ["clear", ...ENTRY]);
  } catch {
    // nothing stored
  }
};

// The session's Secret Service, stopped and continued: a stopped daemon leaves every call
// pending as a locked or slow keyring would.
const keyringDaemon = () => {
  const reply = execFileSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
     "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"],
    { encoding: "utf8" },
  );
  const pid = Number(/uint32 (\d+)/.exec(reply)?.[1]);
  assert.ok(pid > 0, `no Secret Service pid in ${reply}`);
  return pid;
};
let stoppedDaemon = null;
const stopKeyring = () => {
  stoppedDaemon = keyringDaemon();
  process.kill(stoppedDaemon, "SIGSTOP");
};
const continueKeyring = () => {
  if (stoppedDaemon !== null) process.kill(stoppedDaemon, "SIGCONT");
  stoppedDaemon = null;
};
process.on("exit", continueKeyring);

// The program's own process among those of a launch: its executable, with the launch's
// runtime folder in its environment (the driver and the web processes have that folder too).
function programPid(program) {
  const marker = `XDG_RUNTIME_DIR=${program.env.XDG_RUNTIME_DIR}`;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(marker)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return null;
}

// The program's private temporary folders under the launch's TMPDIR, and the files in them.
const privateDirs = (tmp) => readdirSync(tmp).filter((name) => name.startsWith("korvane-"));
const workFiles = (tmp, pattern) =>
  privateDirs(tmp).flatMap((dir) => {
    try {
      return readdirSync(path.join(tmp, dir)).filter((name) => pattern.test(name));
    } catch {
      return [];
    }
  });
const listing = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

// The long call's arguments, put in the page beforehand: handing tens of MB to the page through
// the driver is the driver's work, not the program's.
const STAGE_ARGS = "window.__longArgs = arguments[0]; return true;";

// Hands `cmd` to the bridge as the page's transport does (JSON arguments past 256 Ki characters
// as the body of a POST) and from then on keeps calling cpu_status one call after another until
// the long call is answered. The clock starts once the call is handed over: building its
// payload is the page's own work, and while page script is busy no probe can be sent.
// window.__longProbe then holds the long call's answer (its text as the bridge gave it, so that
// its keys keep their order) and time, and the time of every cpu_status round trip (the one
// that overlaps its end included).
const START_PROBE = `
  const [cmd] = arguments;
  const ipc = window.__KORVANE_IPC__;
  const text = JSON.stringify(window.__longArgs);
  delete window.__longArgs;
  const body = text.length > 256 * 1024 ? new TextEncoder().encode(text).buffer : null;
  const probe = { done: false, reply: null, ms: 0, trips: [], answeredBefore: 0, firstAnswerMs: null, posted: body !== null };
  window.__longProbe = probe;
  const post = (c, a) => ipc.post(c, JSON.stringify(a));
  const started = performance.now();
  const call = body
    ? ipc.postBody(cmd, body, "application/json").then(async (r) => (r.ok ? "1" : "0") + (await r.text()))
    : ipc.post(cmd, text);
  call.then((reply) => {
    probe.ms = performance.now() - started;
    probe.reply = reply;
    probe.done = true;
  }, (e) => { probe.reply = "!" + String(e); probe.done = true; });
  (async () => {
    while (!probe.done) {
      const sent = performance.now();
      await post("cpu_status", {});
      probe.trips.push(performance.now() - sent);
      probe.firstAnswerMs ??= performance.now() - started;
      if (!probe.done) probe.answeredBefore += 1;
    }
  })();
  return true;`;
const readProbe = (driver) =>
  driver.executeScript("const p = window.__longProbe; return p && { ...p, trips: [...p.trips] };");
const postOnly = (driver, cmd, args) =>
  driver.executeScript("window.__KORVANE_IPC__.post(arguments[0], JSON.stringify(arguments[1])); return true;", cmd, args);

describe("long commands leave the main loop free", { timeout: 280_000 }, () => {
  let program;
  let root;
  let gallery;
  let clip;
  let bigVideo;
  let bigPng;

  before(async () => {
    const folders = privateFolders();
    root = folders.root;
    gallery = path.join(root, "gallery");
    mkdirSync(path.join(root, "source"));
    mkdirSync(path.join(root, "tmp"));
    // Keyframes every 10 s: a trim from 1.5 s is re-encoded frame by frame.
    clip = makeClip(path.join(root, "source", "long.mp4"), { seconds: 30, fps: 24 });
    // A video of tens of MB: a noisy picture, losslessly coded.
    bigVideo = path.join(root, "source", "big.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=1",
      "-vf", "noise=alls=100:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", bigVideo]);
    assert.ok(statSync(bigVideo).size > 20_000_000, `the large video has only ${statSync(bigVideo).size} bytes`);
    bigPng = path.join(root, "source", "big.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=1",
      "-frames:v", "1", bigPng]);
    program = await launch({ folders, env: { TMPDIR: path.join(root, "tmp") } });
    await waitForPage(program.driver);
    clearKey();
  });

  after(async () => {
    continueKeyring();
    clearKey();
    await program?.quit();
  });

  // Each row: the long call, whether its arguments are large enough to go as a POST body, what
  // its answer must hold, and (for the keyring) how the wait is made and ended.
  const rows = [
    {
      name: "trim_video re-encoding most of a 30 s 720p clip",
      cmd: "trim_video",
      args: () => ({ sourcePath: clip, startSeconds: 1.5, endSeconds: 29, folder: gallery }),
      check: (answer) => {
        assert.deepEqual(Object.keys(answer), ["filename", "startSeconds", "endSeconds", "snappedToKeyframe", "lossless", "outputBytes"]);
        assert.equal(answer.lossless, false);
        assert.equal(statSync(path.join(gallery, answer.filename)).size, answer.outputBytes);
      },
    },
    {
      name: "conform_video of the clip to 360 lines",
      cmd: "conform_video",
      args: () => ({ sourcePath: clip, maxHeight: 360 }),
      check: (answer) => {
        assert.deepEqual(Object.keys(answer), ["path", "width", "height", "seconds", "frames"]);
        assert.equal(answer.height, 360);
        assert.ok(statSync(answer.path).size > 0);
      },
    },
    {
      name: "save_generation_video of tens of MB",
      cmd: "save_generation_video",
      posted: true,
      args: () => ({ folder: gallery, videoBase64: readFileSync(bigVideo).toString("base64"),
        metadataJson: JSON.stringify({ prompt: "long" }), extension: "mp4" }),
      check: (answer) => {
        assert.equal(path.dirname(answer), gallery);
        assert.ok(statSync(answer).size >= statSync(bigVideo).size);
      },
    },
    {
      name: "save_generation_image of a 4K PNG with metadata at its limit",
      cmd: "save_generation_image",
      posted: true,
      args: () => ({ folder: gallery, pngBase64: readFileSync(bigPng).toString("base64"),
        metadataJson: JSON.stringify({ prompt: "x".repeat(4 * 1_048_576 - 20) }) }),
      check: (answer) => {
        assert.equal(path.dirname(answer), gallery);
        assert.ok(answer.endsWith(".png"));
        assert.ok(statSync(answer).size > 4_000_000);
      },
    },
    {
      name: "store_api_key while the Secret Service holds the call",
      cmd: "store_api_key",
      args: () => ({ key: KEY }),
      hold: stopKeyring,
      release: continueKeyring,
      check: (answer) => {
        assert.equal(answer, null);
        assert.equal(execFileSync("secret-tool", ["lookup", ...ENTRY], { encoding: "utf8" }), KEY);
      },
    },
  ];

  for (const row of rows) {
    it(row.name, async () => {
      const { driver } = program;
      row.hold?.();
      try {
        await driver.executeScript(STAGE_ARGS, row.args());
        await driver.executeScript(START_PROBE, row.cmd);
        if (row.release) {
          // Held until the page has had answers meanwhile (or never, if none comes); the call
          // must still be waiting then, or the row measured nothing.
          const held = await until(async () => {
            const p = await readProbe(driver);
            return p.answeredBefore >= 20 ? p : null;
          }, "cpu_status answers while the keyring call waits", 20_000).finally(row.release);
          assert.equal(held.done, false, `${row.cmd} was answered before the keyring was let go`);
        }
        const probe = await until(async () => {
          const p = await readProbe(driver);
          return p.done && p.trips.length > p.answeredBefore ? p : null;
        }, `${row.cmd} to finish`, 120_000);
        const worst = Math.max(...probe.trips);
        console.log(`${row.cmd}: ran ${Math.round(probe.ms)} ms, ${probe.answeredBefore} cpu_status answers meanwhile, ` +
          `the first after ${Math.round(probe.firstAnswerMs)} ms, longest wait ${Math.round(worst)} ms`);
        assert.equal(probe.posted, row.posted ?? false, "the call took another channel than the page's transport would");
        assert.equal(probe.reply[0], "1", `${row.cmd} failed: ${probe.reply}`);
        row.check(JSON.parse(probe.reply.slice(1)));
        // The long call outlasts several round trips, or the row measures nothing (a body run on
        // the main loop answers none of them before it ends).
        assert.ok(probe.answeredBefore >= 3, `only ${probe.answeredBefore} cpu_status answers came before ${row.cmd} ended`);
        // Answers come from the call's first third on. Not for a POST body: WebKit hands it to
        // the program only once it has carried all of it over, which takes its own time on a
        // busy machine.
        if (!row.posted)
          assert.ok(probe.firstAnswerMs < probe.ms / 3,
            `the first cpu_status answer came after ${probe.firstAnswerMs} ms of ${row.cmd}'s ${probe.ms} ms`);
      } finally {
        row.release?.();
      }
    });
  }
});

describe("SIGTERM ends the program within 2 s whatever runs", { timeout: 280_000 }, () => {
  let clip;
  let sourceFolder;
  before(() => {
    const folders = privateFolders();
    sourceFolder = path.join(folders.root, "source");
    mkdirSync(sourceFolder);
    clip = makeClip(path.join(sourceFolder, "long.mp4"), { seconds: 30, fps: 24 });
  });
  after(() => {
    continueKeyring();
    clearKey();
  });

  const cases = [
    {
      name: "during a trim",
      start: (driver, gallery) =>
        postOnly(driver, "trim_video", { sourcePath: clip, startSeconds: 1.5, endSeconds: 29, folder: gallery }),
      underway: (tmp) => workFiles(tmp, /^korvane-trim-.*\.mp4$/).length > 0,
    },
    {
      name: "during a conform",
      start: (driver) => postOnly(driver, "conform_video", { sourcePath: clip, maxHeight: 360 }),
      underway: (tmp) => workFiles(tmp, /^conform-.*\.mp4$/).length > 0,
    },
    {
      name: "while a Secret Service call is pending",
      start: async (driver) => {
        stopKeyring();
        await postOnly(driver, "store_api_key", { key: KEY });
      },
      // Calls are dispatched in order: a cpu_status sent after the store and answered means
      // the store is running, held by the stopped service.
      underway: null,
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const folders = privateFolders();
      const tmp = path.join(folders.root, "tmp");
      const gallery = path.join(folders.root, "gallery");
      mkdirSync(tmp);
      const sourceBefore = listing(sourceFolder);
      const program = await launch({ folders, env: { TMPDIR: tmp } });
      try {
        await waitForPage(program.driver);
        const pid = programPid(program);
        assert.ok(pid, "the program's process was not found");
        await c.start(program.driver, gallery);
        if (c.underway) await until(() => c.underway(tmp), `${c.name}: its work file`, 60_000);
        else
          await until(
            () => program.driver.executeAsyncScript(
              "const done = arguments[0]; window.__KORVANE_IPC__.post('cpu_status', '{}').then(() => done(true), () => done(false));"),
            "a call after the pending one answered", 20_000);
        const sent = Date.now();
        process.kill(pid, "SIGTERM");
        const code = await program.exitCode(30_000);
        const ms = Date.now() - sent;
        console.log(`SIGTERM ${c.name}: ended after ${ms} ms with code ${code}`);
        assert.equal(code, 0);
        assert.ok(ms < 2000, `the program took ${ms} ms to end`);
        assert.deepEqual(privateDirs(tmp), [], "the private temporary folder stayed");
        assert.deepEqual(listing(gallery).filter((name) => name.startsWith(".")), [], "a partial file stayed in the gallery");
        assert.deepEqual(listing(sourceFolder), sourceBefore, "the source's folder changed");
      } finally {
        continueKeyring();
        await program.quit();
      }
    });
  }
});
