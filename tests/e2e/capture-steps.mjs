// The region capture driven with real X input, as the capture suites use it: the hotkey
// through the global shortcut, then a drag through the overlay window until it is taken.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { invokeInPage, until } from "./harness.mjs";

export const OVERLAY = "capture-overlay";

export const xdotool = (...args) => execFileSync("xdotool", args.map(String));

export async function windows(driver) {
  const answer = await invokeInPage(driver, "plugin:window|get_all_windows");
  assert.ok(Array.isArray(answer.ok), JSON.stringify(answer));
  return answer.ok;
}

// A region of the screen inside the main window, `x` and `y` from its outer corner.
export async function regionInMainWindow(driver, { x, y, width, height }) {
  const main = (await invokeInPage(driver, "plugin:window|outer_position", { label: "main" })).ok;
  return { x: main.x + x, y: main.y + y, width, height };
}

// Presses Ctrl+Alt+R and drags `region` in the overlay until `taken()` gives a value, which
// it answers. The overlay's page may still be loading when the window appears: the drag is
// repeated until the overlay takes it.
export async function captureRegion(driver, region, taken) {
  xdotool("key", "ctrl+alt+r");
  await until(async () => (await windows(driver)).includes(OVERLAY), "the overlay window");
  return until(
    async () => {
      if (!(await windows(driver)).includes(OVERLAY)) return taken();
      xdotool("mousemove", region.x, region.y, "mousedown", "1");
      xdotool("mousemove", region.x + Math.round(region.width / 2), region.y + Math.round(region.height / 2));
      xdotool("mousemove", region.x + region.width, region.y + region.height, "mouseup", "1");
      // The capture usually follows at once; a drag the page was not ready for is repeated.
      const retry = Date.now() + 1500;
      for (;;) {
        const value = await taken();
        if (value || Date.now() > retry) return value;
        await sleep(100);
      }
    },
    "the region capture",
    // The overlay's page loads in a web process of its own, which a busy machine starts
    // slowly; the bound only ends a capture that never comes.
    90_000,
  );
}

// Width and height from a PNG's header chunk.
export function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// Waits until the program holds Ctrl+Alt+R. A program of an earlier suite that is still
// ending may hold the grab for a moment; enabling again takes it once it is free.
export const hotkeyRegistered = (driver) =>
  until(
    async () => "ok" in (await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: true })),
    "the region-capture hotkey",
    20_000,
  );
