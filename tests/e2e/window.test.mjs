import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, waitForPage } from "./harness.mjs";

describe("the main window", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  it("opens at 1280x720 with the embedded page rendered", async () => {
    const page = await program.driver.executeScript(
      "return { w: innerWidth, h: innerHeight, href: location.href, title: document.title, rendered: document.getElementById('root').childElementCount }",
    );
    assert.deepEqual(page, { w: 1280, h: 720, href: "app://localhost/index.html", title: "Korvane", rendered: 1 });
  });

  it("applies the page's stylesheet", async () => {
    // A stylesheet whose response lacks its Content-Type header is refused under nosniff and
    // leaves an empty sheet: the page renders unstyled.
    const styled = await program.driver.executeScript(`
      const sheet = document.styleSheets[0];
      return { sheets: document.styleSheets.length, rules: sheet ? sheet.cssRules.length > 0 : false,
               boxSizing: getComputedStyle(document.body).boxSizing };`);
    assert.deepEqual(styled, { sheets: 1, rules: true, boxSizing: "border-box" });
  });

  it("answers commands through the bridge with results and the exact error texts", async () => {
    const { driver } = program;
    const cpu = await invokeInPage(driver, "cpu_status");
    // Key order is part of the answer; the driver re-serialises objects, so read the raw text.
    assert.match(cpu.raw, /^1\{"supported":(true|false),"unsupportedReason":/);
    assert.equal(typeof cpu.ok.supported, "boolean");
    const webview = await invokeInPage(driver, "webview_status");
    assert.equal(webview.ok.supported, true);
    assert.match(webview.raw, /^1\{"version":"2\.\d+\.\d+","major":2\d\d,"supported":true,"minimum":240\}$/);
    assert.deepEqual(await invokeInPage(driver, "cpu_status "), { error: "Command cpu_status  not found" });
    assert.deepEqual(await invokeInPage(driver, "delete_to_trash", { path: 7 }), {
      error: "invalid args `path` for command `delete_to_trash`: invalid type: expected a string, found the integer 7",
    });
  });

  it("carries raw bytes and a large JSON argument as a POST body", async () => {
    const result = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__KORVANE_IPC__;
      const big = JSON.stringify({ path: "x".repeat(3 << 20) });
      Promise.all([
        ipc.postBody("delete_to_trash", new Uint8Array([1, 2, 3]).buffer, "application/octet-stream").then(async (r) => [r.status, await r.json()]),
        ipc.postBody("nope", new TextEncoder().encode(big).buffer, "application/json").then(async (r) => [r.status, await r.json()]),
      ]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, [
      [500, "invalid args `path` for command `delete_to_trash`: command delete_to_trash expected a value for key path but the IPC call used a bytes payload"],
      [500, "Command nope not found"],
    ]);
  });

  it("refuses calls without the invoke key and navigation off the app origin", async () => {
    const result = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      // The program answers through the reply's error text.
      const direct = window.webkit.messageHandlers.korvane.postMessage(["wrong", "cpu_status", "{}"]).catch((e) => e.message);
      const post = fetch("app://localhost/__korvane_ipc__/cpu_status", { method: "POST", body: new ArrayBuffer(1) });
      Promise.all([direct, post.then((r) => r.json())]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, [
      `0"IPC call refused: missing or wrong invoke key"`,
      "IPC call refused: missing or wrong invoke key",
    ]);
    const refusal = "navigation away from the app origin refused";
    const refusals = () => program.log().split(refusal).length - 1;
    const before = refusals();
    await program.driver.executeScript("location.href = 'https://example.invalid/'");
    await program.driver.wait(async () => refusals() > before, 10_000, "the navigation was not refused");
    assert.equal(await program.driver.executeScript("return location.href"), "app://localhost/index.html");
  });

  it("runs no inline script (content security policy)", async () => {
    const blocked = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__inlineRan = false;
      // The refusal is reported as a violation event once the script has been turned away.
      document.addEventListener("securitypolicyviolation", () => done(window.__inlineRan), { once: true });
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);`);
    assert.equal(blocked, false);
  });

  it("delivers events to the page's listeners and keeps working after a reload", async () => {
    const seen = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__KORVANE_IPC__;
      const got = [];
      // Events reach the page in the order they were sent: once "settled" (heard by its own
      // handler) arrives, every delivery of the pings has been made.
      ipc.setEventSink((id, e) => (id === 42 ? done(got) : got.push([id, e.event, e.payload])));
      ipc.post("plugin:event|listen", JSON.stringify({ event: "ping", target: "main", handler: 41 }))
        .then(() => ipc.post("plugin:event|listen", JSON.stringify({ event: "settled", target: "main", handler: 42 })))
        .then(() => ipc.post("plugin:event|emit", JSON.stringify({ event: "ping", payload: { n: 1 } })))
        .then(() => ipc.post("plugin:event|emit_to", JSON.stringify({ target: "other", event: "ping", payload: 2 })))
        .then(() => ipc.post("plugin:event|emit", JSON.stringify({ event: "settled", payload: null })))
        .catch((e) => done(String(e)));`);
    assert.deepEqual(seen, [[41, "ping", { n: 1 }]]);
    await program.driver.navigate().refresh();
    await waitForPage(program.driver);
    assert.match((await invokeInPage(program.driver, "webview_status")).raw, /^1\{"version":/);
  });

  it("exits with code 0 when the main window closes", async () => {
    await program.driver.close();
    assert.equal(await program.exitCode(), 0);
  });
});
