import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, waitForPage } from "./harness.mjs";

const overlay = {
  label: "capture-overlay",
  url: "index.html?window=capture-overlay",
  decorations: false,
  transparent: true,
  alwaysOnTop: true,
  skipTaskbar: true,
  resizable: false,
  shadow: false,
  focus: true,
  visible: false,
};

async function until(read, accept, ms = 10_000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await read();
    if (accept(last)) return last;
    await sleep(100);
  }
  return last;
}

describe("windows made by the page", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  it("opens the overlay hidden, places it in physical pixels, shows, reads its position and closes it", async () => {
    const { driver } = program;
    const call = (cmd, args) => invokeInPage(driver, cmd, args);
    assert.deepEqual(await call("plugin:window|get_all_windows"), { ok: ["main"], raw: '1["main"]' });
    assert.deepEqual(await call("plugin:webview|create_webview_window", { options: overlay }), { ok: null, raw: "1null" });
    assert.deepEqual((await call("plugin:window|get_all_windows")).ok, ["capture-overlay", "main"]);
    assert.deepEqual(await call("plugin:webview|create_webview_window", { options: overlay }), {
      error: "a window labelled capture-overlay already exists",
    });

    const label = "capture-overlay";
    assert.deepEqual((await call("plugin:window|set_position", { label, value: { Physical: { x: 120, y: 80 } } })).ok, null);
    assert.deepEqual((await call("plugin:window|set_size", { label, value: { Physical: { width: 800, height: 450 } } })).ok, null);
    assert.deepEqual((await call("plugin:window|show", { label })).ok, null);
    const position = await until(
      () => call("plugin:window|outer_position", { label }),
      (r) => r.ok && r.ok.x === 120 && r.ok.y === 80,
    );
    assert.deepEqual(position.ok, { x: 120, y: 80 });
    assert.deepEqual((await call("plugin:window|set_focus", { label })).ok, null);
    assert.deepEqual((await call("plugin:window|hide", { label })).ok, null);
    assert.deepEqual((await call("plugin:window|close", { label })).ok, null);
    const left = await until(() => call("plugin:window|get_all_windows"), (r) => r.ok?.length === 1);
    assert.deepEqual(left.ok, ["main"]);
    assert.deepEqual(await call("plugin:window|outer_position", { label }), { error: "window not found" });
    // The main page is untouched and the label is free for the next capture.
    assert.match((await call("webview_status")).raw, /^1\{"version":/);
    assert.deepEqual((await call("plugin:webview|create_webview_window", { options: overlay })).ok, null);
    assert.deepEqual((await call("plugin:window|close", { label })).ok, null);
    await until(() => call("plugin:window|get_all_windows"), (r) => r.ok?.length === 1);
  });

  it("keeps a made window on the app origin and refuses commands the capability does not grant", async () => {
    const call = (cmd, args) => invokeInPage(program.driver, cmd, args);
    assert.deepEqual(
      await call("plugin:webview|create_webview_window", { options: { ...overlay, label: "x", url: "https://example.invalid/" } }),
      {
        error:
          "invalid args `options` for command `create_webview_window`: a window may only show a page of the app origin: https://example.invalid/",
      },
    );
    assert.deepEqual(await call("plugin:window|maximize", { label: "main" }), {
      error: "Command plugin:window|maximize not allowed by ACL",
    });
    assert.deepEqual(await call("plugin:window|destroy", { label: "main" }), {
      error: "Command plugin:window|destroy not allowed by ACL",
    });
    assert.deepEqual((await call("plugin:window|get_all_windows")).ok, ["main"]);
  });

  it("runs the page in the made window under its own label: the overlay's grants, another label's refusals", async () => {
    const { driver } = program;
    const main = await driver.getWindowHandle();
    const heard = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__KORVANE_IPC__;
      window.__completed = [];
      ipc.setEventSink((id, e) => { if (id === 9) window.__completed.push([id, e.event, e.payload]); });
      ipc.post("plugin:event|listen", JSON.stringify({ event: "capture:completed", target: "main", handler: 9 }))
        .then(done, (e) => done(String(e)));`);
    assert.equal(heard, "19");

    // The page of a made window, found among the driver's windows by its address.
    const openPage = async (label) => {
      const made = await invokeInPage(driver, "plugin:webview|create_webview_window", {
        options: { ...overlay, label, url: `index.html?window=${label}`, visible: true },
      });
      assert.deepEqual(made.ok, null);
      const handle = await until(
        async () => {
          for (const h of await driver.getAllWindowHandles()) {
            if (h === main) continue;
            await driver.switchTo().window(h);
            if ((await driver.executeScript("return location.href")).endsWith(`?window=${label}`)) return h;
          }
          return null;
        },
        (h) => h !== null,
      );
      assert.ok(handle, `no page of ${label} reached the driver`);
      await waitForPage(driver);
      return handle;
    };

    await openPage("capture-overlay");
    const own = await until(
      () => invokeInPage(driver, "plugin:window|outer_position", { label: "capture-overlay" }),
      (r) => r.ok !== undefined,
    );
    assert.equal(typeof own.ok.x, "number");
    const dataUrl = "data:image/png;base64,iVBORw0KGgo=";
    assert.deepEqual((await invokeInPage(driver, "plugin:event|emit_to", { target: "main", event: "capture:completed", payload: { dataUrl } })).ok, null);
    // The overlay closes itself. Its page is gone before an answer could reach it, so the
    // driver's script only makes it ready to: it closes when the main page tells it to, once
    // the driver has left it.
    const ready = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__KORVANE_IPC__;
      ipc.setEventSink((id) => {
        if (id === 10) ipc.post("plugin:window|close", JSON.stringify({ label: "capture-overlay" }));
      });
      ipc.post("plugin:event|listen", JSON.stringify({ event: "test:close", target: "capture-overlay", handler: 10 }))
        .then(done, (e) => done(String(e)));`);
    assert.match(ready, /^1\d+$/);
    await driver.switchTo().window(main);
    assert.deepEqual((await invokeInPage(driver, "plugin:event|emit_to", { target: "capture-overlay", event: "test:close", payload: null })).ok, null);
    const completed = await until(() => driver.executeScript("return window.__completed.slice()"), (e) => e.length > 0, 5000);
    assert.deepEqual(completed, [[9, "capture:completed", { dataUrl }]]);
    await until(() => invokeInPage(driver, "plugin:window|get_all_windows"), (r) => r.ok?.length === 1);

    // Any other label: application commands only.
    await openPage("helper");
    assert.deepEqual(await invokeInPage(driver, "plugin:event|listen", { event: "x", target: "helper", handler: 1 }), {
      error: "Command plugin:event|listen not allowed by ACL",
    });
    assert.match((await invokeInPage(driver, "webview_status")).raw, /^1\{"version":/);
    await driver.switchTo().window(main);
    assert.deepEqual((await invokeInPage(driver, "plugin:window|close", { label: "helper" })).ok, null);
    const left = await until(() => invokeInPage(driver, "plugin:window|get_all_windows"), (r) => r.ok?.length === 1);
    assert.deepEqual(left.ok, ["main"]);
  });

  it("closes the main window through the window plugin like its close button: the program exits 0", async () => {
    await invokeInPage(program.driver, "plugin:window|close", { label: "main" }).catch(() => undefined);
    assert.equal(await program.exitCode(), 0);
  });
});
