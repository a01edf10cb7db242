import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, waitForPage } from "./harness.mjs";

// Deliveries of "hotkey:region-capture" to this test's own handler (the page listens too).
async function heard(driver) {
  return driver.executeScript("return window.__hotkeyEvents.slice()");
}

function pressHotkey() {
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+alt+r"], { timeout: 10_000 });
}

// A press travels through the X server, the main loop and the page: waits until `count`
// deliveries have arrived. Presses reach the page in order, so a press that should deliver
// nothing is shown to have delivered nothing by the count after the next one.
async function heardCount(driver, count) {
  await driver.wait(async () => (await heard(driver)).length >= count, 30_000);
}

describe("the region-capture hotkey", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
    const listening = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__KORVANE_IPC__;
      window.__hotkeyEvents = [];
      ipc.setEventSink((id, e) => { if (id === 5 && e.event === "hotkey:region-capture") window.__hotkeyEvents.push([id, e.payload]); });
      ipc.post("plugin:event|listen", JSON.stringify({ event: "hotkey:region-capture", target: "main", handler: 5 }))
        .then((reply) => done(reply), (e) => done(String(e)));`);
    assert.equal(listening, "15");
  });
  after(async () => program?.quit());

  it("delivers one event to the main window per press while enabled, none after disabling", async () => {
    const { driver } = program;
    assert.deepEqual(await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: true }), { ok: null, raw: "1null" });
    assert.deepEqual(await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: true }), { ok: null, raw: "1null" });
    pressHotkey();
    await heardCount(driver, 1);
    assert.deepEqual(await heard(driver), [[5, null]]);

    assert.deepEqual(await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: false }), { ok: null, raw: "1null" });
    assert.deepEqual(await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: false }), { ok: null, raw: "1null" });
    pressHotkey();

    // Registered again, it works again; the press while disabled delivered nothing, and the
    // double registration above delivered each press once.
    assert.deepEqual(await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: true }), { ok: null, raw: "1null" });
    pressHotkey();
    await heardCount(driver, 2);
    assert.deepEqual(await heard(driver), [[5, null], [5, null]]);
  });

  it("refuses a call without a boolean and leaves the registration alone", async () => {
    const { driver } = program;
    const missing = await invokeInPage(driver, "set_region_capture_hotkey_enabled", {});
    assert.match(missing.error, /^invalid args `enabled` for command `set_region_capture_hotkey_enabled`/);
    const wrong = await invokeInPage(driver, "set_region_capture_hotkey_enabled", { enabled: "no" });
    assert.match(wrong.error, /^invalid args `enabled` for command `set_region_capture_hotkey_enabled`/);
    const before = (await heard(driver)).length;
    pressHotkey();
    await heardCount(driver, before + 1);
    assert.equal((await heard(driver)).length, before + 1);
    assert.deepEqual(await invokeInPage(driver, "plugin:global-shortcut|register", { shortcuts: ["Ctrl+Alt+R"] }), {
      error: "Command plugin:global-shortcut|register not allowed by ACL",
    });
  });
});
