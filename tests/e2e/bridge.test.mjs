import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, waitForPage } from "./harness.mjs";

describe("the bridge", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  it("keeps its key from a page script that replaces fetch and Headers before a large invoke", async () => {
    const outcome = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      const record = (what, args) => {
        try { seen.push(what + " " + JSON.stringify(args, (k, v) => v instanceof Headers ? [...v] : v)); }
        catch (e) { seen.push(what + " (unprintable)"); }
      };
      const realFetch = window.fetch;
      window.fetch = function (...args) { record("fetch", args); return realFetch.apply(this, args); };
      const RealHeaders = window.Headers;
      window.Headers = class extends RealHeaders {
        constructor(...args) { record("Headers", args); super(...args); }
        set(...args) { record("Headers.set", args); return super.set(...args); }
        append(...args) { record("Headers.append", args); return super.append(...args); }
      };
      window.encodeURIComponent = (text) => { record("encodeURIComponent", [text]); return "plugin%3Astore%7Cload"; };
      (async () => {
        const json = new TextEncoder().encode(JSON.stringify({ path: "e2e-large.json" }));
        const loaded = await window.__KORVANE_IPC__.postBody("plugin:store|load", json, "application/json");
        const rid = JSON.parse(await loaded.text());
        const big = new TextEncoder().encode(JSON.stringify({ rid, key: "big", value: "x".repeat(3 << 20) }));
        const set = await window.__KORVANE_IPC__.postBody("plugin:store|set", big, "application/json");
        // A frame of the page's own, calling the handler with a guessed key.
        const frame = document.createElement("iframe");
        frame.srcdoc = "<p>frame</p>";
        document.body.appendChild(frame);
        await new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
        const handler = (frame.contentWindow.webkit || window.webkit).messageHandlers.korvane;
        // The program answers through the reply's error text.
        const guessed = await handler.postMessage(["0".repeat(64), "cpu_status", "{}"]).catch((e) => e.message);
        done({ loaded: loaded.status, rid, set: set.status, seen, guessed });
      })().catch((e) => done({ failed: String(e), seen }));
    `);
    assert.equal(outcome.failed, undefined, outcome.failed);
    assert.equal(outcome.loaded, 200);
    assert.equal(typeof outcome.rid, "number");
    assert.equal(outcome.set, 200);
    // The page's replacements were never called: the bridge uses what it took at document start.
    assert.deepEqual(outcome.seen, []);
    assert.equal(outcome.guessed, '0"IPC call refused: missing or wrong invoke key"');
    const got = await invokeInPage(program.driver, "plugin:store|get", { rid: outcome.rid, key: "big" });
    assert.equal(got.ok?.[0]?.length, 3 << 20);
  });

  it("refuses arguments nested past its bound and keeps running", async () => {
    const reply = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const deep = "[".repeat(100000) + "]".repeat(100000);
      window.__KORVANE_IPC__.post("plugin:event|emit", '{"event":"deep","payload":' + deep + "}").then(done, (e) => done(String(e)));
    `);
    assert.equal(reply, '0"IPC call refused: the arguments are nested deeper than 512 levels"');
    const bounded = "[".repeat(511) + "]".repeat(511);
    const emitted = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__KORVANE_IPC__.post("plugin:event|emit", '{"event":"deep","payload":' + arguments[0] + "}").then(done, (e) => done(String(e)));
    `, bounded);
    assert.equal(emitted, "1null");
    const status = await invokeInPage(program.driver, "cpu_status", {});
    assert.equal(typeof status.ok?.supported, "boolean");
  });

  // Bodies of several MB are parsed away from the main loop; what they are refused for is
  // the same as for small ones, and the call after them is still answered.
  const refusedBodies = [
    { name: "not JSON", text: '{"event":"x","payload":"' + "x".repeat(3 << 20) + '"',
      reason: "IPC call refused: the arguments are not valid JSON" },
    { name: "nested too deep", text: '{"event":"x","payload":["' + "x".repeat(3 << 20) + '",' + "[".repeat(600) + "]".repeat(600) + "]}",
      reason: "IPC call refused: the arguments are nested deeper than 512 levels" },
  ];
  for (const c of refusedBodies) {
    it(`refuses a large body that is ${c.name} with its reason`, async () => {
      const outcome = await program.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const body = new TextEncoder().encode(arguments[0]).buffer;
        window.__KORVANE_IPC__.postBody("plugin:event|emit", body, "application/json")
          .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }));
      `, c.text);
      assert.deepEqual(outcome, { status: 400, text: JSON.stringify(c.reason) });
      const status = await invokeInPage(program.driver, "cpu_status", {});
      assert.equal(typeof status.ok?.supported, "boolean");
    });
  }
});
