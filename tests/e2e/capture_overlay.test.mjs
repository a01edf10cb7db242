import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { invokeInPage, launch, until, waitForPage } from "./harness.mjs";

// The region capture from the hotkey to the main window's pending capture, driven with real
// X input: the hotkey through the global shortcut, the drag through the overlay window.

const OVERLAY = "capture-overlay";

// The native commands the capture needs, each called with arguments that do nothing: a
// command that exists answers with its result or an argument error, a missing one with
// "… not found".
const NEEDED = [
  ["plugin:window|get_all_windows", {}],
  ["plugin:webview|create_webview_window", {}],
  ["plugin:window|outer_position", {}],
  ["plugin:window|hide", {}],
  ["plugin:window|close", {}],
  ["set_region_capture_hotkey_enabled", {}],
];

const xdotool = (...args) => execFileSync("xdotool", args.map(String));

async function windows(driver) {
  const answer = await invokeInPage(driver, "plugin:window|get_all_windows");
  assert.ok(Array.isArray(answer.ok), JSON.stringify(answer));
  return answer.ok;
}

const pendingCapture = (driver) => driver.executeScript("return window.__korvanePendingCapture()");

// Width and height from the PNG's header chunk.
function pngSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe("region capture", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
    const missing = [];
    for (const [cmd, args] of NEEDED) {
      const answer = await invokeInPage(program.driver, cmd, args);
      if (typeof answer.error === "string" && / not found$/.test(answer.error)) missing.push(cmd);
    }
    assert.deepEqual(missing, [], `the program lacks ${missing.join(", ")}`);
  });
  after(async () => program?.quit());

  it("Ctrl+Alt+R opens the overlay and a drag hands the region to the main window", async () => {
    const { driver } = program;
    // The main window asks for the hotkey in an effect of its first render, before the page
    // marks itself mounted. The native side takes the page's calls in the order they were
    // posted and runs that command as it takes the call: once a call posted now is answered,
    // the hotkey is registered.
    await windows(driver);
    assert.equal(await pendingCapture(driver), null);

    xdotool("key", "ctrl+alt+r");
    await until(async () => (await windows(driver)).includes(OVERLAY), "the overlay window", 10_000);

    // A region inside the main window, so that the capture shows the page and not the overlay.
    const main = (await invokeInPage(driver, "plugin:window|outer_position", { label: "main" })).ok;
    const region = { x: main.x + 400, y: main.y + 200, width: 200, height: 150 };

    // The overlay's page may still be loading when the window appears: the drag is repeated
    // until the overlay takes it.
    const dataUrl = await until(
      async () => {
        if (!(await windows(driver)).includes(OVERLAY)) return pendingCapture(driver);
        xdotool("mousemove", region.x, region.y, "mousedown", "1");
        xdotool("mousemove", region.x + 100, region.y + 60);
        xdotool("mousemove", region.x + region.width, region.y + region.height, "mouseup", "1");
        // The capture usually follows at once; a drag the page was not ready for is repeated.
        const retry = Date.now() + 1500;
        for (;;) {
          const pending = await pendingCapture(driver);
          if (pending || Date.now() > retry) return pending;
          await sleep(100);
        }
      },
      "the pending capture",
      30_000,
    );

    assert.match(dataUrl, /^data:image\/png;base64,iVBORw0KGgo[A-Za-z0-9+/]+={0,2}$/);
    const image = dataUrl.slice("data:image/png;base64,".length);
    assert.deepEqual(pngSize(image), { width: region.width, height: region.height });
    await until(async () => !(await windows(driver)).includes(OVERLAY), "the overlay to close", 5_000);
    // The overlay was off the screen when the region was copied: the same region copied now,
    // with no overlay, gives the same image.
    const again = await invokeInPage(driver, "capture_region_global", region);
    assert.equal(again.ok, image);
  });
});
