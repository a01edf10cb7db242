// A private PulseAudio for a suite: its microphone is a pipe source that the test feeds
// (zeros for silence, a tone for speech), its output a null sink (without a sink the page's
// audio context never runs). The program reaches it through PULSE_SERVER in `env`; nothing of
// the machine's own sound setup is touched.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, constants, existsSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { until } from "./harness.mjs";

export const MIC_RATE = 16_000;

// One block of 16-bit mono samples: `ms` of a 440 Hz tone at `amplitude` (0..1), or silence.
export function pcmBlock(ms, amplitude, startSample = 0) {
  const samples = Math.round((MIC_RATE * ms) / 1000);
  const buffer = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    const value = amplitude === 0 ? 0 : Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * 440 * (startSample + i)) / MIC_RATE));
    buffer.writeInt16LE(value, i * 2);
  }
  return buffer;
}

export async function startSoundServer() {
  const root = mkdtempSync(path.join(os.tmpdir(), "korvane-pulse-"));
  const socket = path.join(root, "native");
  const fifo = path.join(root, "mic.fifo");
  const env = { ...process.env, HOME: root, XDG_RUNTIME_DIR: root, XDG_CONFIG_HOME: root, PULSE_STATE_PATH: root, PULSE_RUNTIME_PATH: root };
  const daemon = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=false",
      "--disable-shm",
      "--log-target=stderr",
      "--log-level=error",
      "-L",
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      "-L",
      "module-null-sink sink_name=speakers",
      "-L",
      `module-pipe-source source_name=mic file=${fifo} format=s16le rate=${MIC_RATE} channels=1`,
      "-L",
      "module-always-sink",
    ],
    { env, stdio: ["ignore", "ignore", "inherit"] },
  );
  const server = `unix:${socket}`;
  await until(
    () => existsSync(fifo) && spawnSync("pactl", ["--server", server, "info"], { stdio: "ignore" }).status === 0,
    "the private sound server",
    15_000,
  );
  spawnSync("pactl", ["--server", server, "set-default-source", "mic"], { stdio: "ignore" });
  spawnSync("pactl", ["--server", server, "set-default-sink", "speakers"], { stdio: "ignore" });

  // The feeder writes in real time, 20 ms at a time, at the amplitude asked for. The pipe is
  // written without blocking (a full pipe drops the block), so the test's own event loop never
  // waits on the sound server.
  let amplitude = 0;
  let feeding = true;
  let sample = 0;
  const fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  const feeder = (async () => {
    const started = Date.now();
    let written = 0;
    while (feeding) {
      const block = pcmBlock(20, amplitude, sample);
      sample += block.length / 2;
      try {
        writeSync(fd, block);
      } catch (error) {
        if (error.code !== "EAGAIN") break;
      }
      written += 20;
      const ahead = started + written - Date.now();
      if (ahead > 0) await sleep(ahead);
    }
  })();

  return {
    env: { PULSE_SERVER: server },
    // 0 for silence; 0.5 for a clear tone.
    setAmplitude(value) {
      amplitude = value;
    },
    async close() {
      feeding = false;
      await feeder;
      closeSync(fd);
      daemon.kill("SIGTERM");
      await new Promise((resolve) => (daemon.exitCode !== null ? resolve() : daemon.once("exit", resolve)));
      rmSync(root, { recursive: true, force: true });
    },
  };
}
