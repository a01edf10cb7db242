import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { OVERLAY, captureRegion, pngSize, regionInMainWindow, windows } from "./capture-steps.mjs";
import { invokeInPage, launch, until, waitForPage } from "./harness.mjs";

// The region capture from the hotkey to the main window's pending capture, driven with real
// X input: the hotkey through the global shortcut, the drag through the overlay window.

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

// The capture waiting for its destination, as the picker shows it.
const pendingCapture = (driver) =>
  driver.executeScript("return document.querySelector('[data-slot=capture-destination-picker] img')?.getAttribute('src') ?? null");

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
  after(async () => {
    await program?.quit();
    await program?.exitCode();
  });

  it("Ctrl+Alt+R opens the overlay and a drag hands the region to the main window", async () => {
    const { driver } = program;
    // The main window asks for the hotkey in an effect of its first render, before the page
    // marks itself mounted. The native side takes the page's calls in the order they were
    // posted and runs that command as it takes the call: once a call posted now is answered,
    // the hotkey is registered.
    await windows(driver);
    assert.equal(await pendingCapture(driver), null);

    // A region inside the main window, so that the capture shows the page and not the overlay.
    const region = await regionInMainWindow(driver, { x: 400, y: 200, width: 200, height: 150 });
    const dataUrl = await captureRegion(driver, region, () => pendingCapture(driver));

    assert.match(dataUrl, /^data:image\/png;base64,iVBORw0KGgo[A-Za-z0-9+/]+={0,2}$/);
    const image = dataUrl.slice("data:image/png;base64,".length);
    assert.deepEqual(pngSize(Buffer.from(image, "base64")), { width: region.width, height: region.height });
    await until(async () => !(await windows(driver)).includes(OVERLAY), "the overlay to close");
    // The overlay was off the screen when the region was copied: the same region copied now,
    // with no overlay, gives the same image.
    const again = await invokeInPage(driver, "capture_region_global", region);
    assert.equal(again.ok, image);
  });
});
