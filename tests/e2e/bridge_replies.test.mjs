// The bridge's answers and its key, in the real program: answers that arrive long after their
// call leave the program running, and no getter a page script puts on a prototype ever sees
// the invoke key while calls of both channels go on working.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, startApiStandIn, until, waitForPage } from "./harness.mjs";

// One download of the update the last check found, through the page's bridge. The page starts
// one itself when its check finds an update; a call while that runs is answered "busy".
async function downloadUpdate(driver) {
  return until(
    async () => {
      const reply = await invokeInPage(driver, "download_app_update", {});
      return reply.error === "busy" ? null : reply;
    },
    "a download that is not refused as busy",
    150_000,
  );
}

describe("answers that arrive long after their call", () => {
  let standIn;
  let program;
  before(async () => {
    standIn = await startApiStandIn({
      update: { latest_version: "2.0.0" },
      artifacts: { "korvane-setup-2.0.0.run": { installer: { size: 100_000 } } },
    });
    program = await launch({ env: standIn.env });
    await waitForPage(program.driver);
    // A failing download answers after its five attempts and their back-off, about 30 s.
    await program.driver.manage().setTimeouts({ script: 150_000 });
  });
  after(async () => {
    await program?.quit();
    await standIn?.server.close();
  });

  it("answers four update downloads in a row, two of them failing slowly, and the program stays up", async () => {
    const { driver } = program;
    const size = 100_000;
    // Each step offers another version, so that no installer of an earlier step is found in place.
    const steps = [
      { name: "a good installer", version: "2.0.0", update: {}, routes: {} },
      { name: "a wrong digest", version: "2.0.1", update: { sha256: "0".repeat(64) }, routes: {} },
      {
        name: "a Content-Range that starts elsewhere than asked",
        version: "2.0.2",
        update: {},
        // The first attempt is cut short, so the next ones ask for the rest with a Range.
        routes: { "GET /mirror/main/korvane-setup-2.0.2.run": [{ endAfter: 4096 }, { rangeFrom: 0 }] },
      },
      {
        name: "a redirect to plain http on another host",
        version: "2.0.3",
        update: {},
        routes: { "GET /mirror/main/korvane-setup-2.0.3.run": { redirect: "http://localhost:9/korvane-setup-2.0.3.run" } },
      },
    ];
    const answers = [];
    for (const step of steps) {
      const artifact = `korvane-setup-${step.version}.run`;
      await standIn.server.setScenario({
        update: { latest_version: step.version, ...step.update },
        artifacts: { [artifact]: { installer: { size } } },
        routes: step.routes,
      });
      const checked = await invokeInPage(driver, "check_for_app_update", {});
      assert.equal(checked.ok?.latestVersion, step.version, step.name);
      // A program that ended while a call waited is named with its exit status.
      const reply = await downloadUpdate(driver).catch(async (e) => {
        throw new Error(`${step.name}: ${e.message}; the program's exit status: ${await program.exitCode(5_000)}`);
      });
      answers.push([step.name, reply]);
    }
    assert.deepEqual(
      answers.map(([name, reply]) => [name, reply.ok ?? reply.error ?? reply.failed]),
      [
        ["a good installer", { status: "Completed" }],
        ["a wrong digest", "download_failed"],
        // The digest decides: the bytes it sent from the start make the whole installer.
        ["a Content-Range that starts elsewhere than asked", { status: "Completed" }],
        ["a redirect to plain http on another host", "download_failed"],
      ],
    );
    // Still running and answering.
    const status = await invokeInPage(driver, "cpu_status", {});
    assert.equal(typeof status.ok?.supported, "boolean");
    assert.equal(await program.exitCode(0), null, "the program ended");
  });
});

// Runs in the page: puts a getter on each prototype a call could read through, for every
// name the bridge could read, makes calls of both channels, puts every prototype back, and
// then offers each 64-character text a getter saw to the script message handler as a key.
// Each getter hands back what the property held, so the page keeps working throughout.
const SWEEP = `
"use strict";
const done = arguments[arguments.length - 1];
const ipc = window.__KORVANE_IPC__;
const { apply, ownKeys, getOwnPropertyDescriptor, defineProperty } = Reflect;
const headersEntries = Headers.prototype.entries;
const requestHeaders = getOwnPropertyDescriptor(Request.prototype, "headers").get;
const stringValue = String.prototype.valueOf;
const HeadersType = Headers, RequestType = Request, StringType = String;
const handler = window.webkit.messageHandlers.korvane;
const replyText = (promise) => promise.then((v) => v, (e) => (e && typeof e === "object" ? e.message : e));

const seen = new Map();  // each 64-character text a getter found on its receiver: which getters
const hits = new Map();  // reads per "prototype.name"
let inside = false;
let where = "";
const look = (value, depth) => {
  if (typeof value === "string") {
    if (value.length === 64) (seen.get(value) ?? seen.set(value, new Set()).get(value)).add(where);
    return;
  }
  if (value === null || (typeof value !== "object" && typeof value !== "function") || depth > 3) return;
  if (value instanceof StringType) look(apply(stringValue, value, []), depth + 1);
  if (value instanceof HeadersType) {
    for (const [name, text] of apply(headersEntries, value, [])) { look(name, depth + 1); look(text, depth + 1); }
  }
  if (value instanceof RequestType) look(apply(requestHeaders, value, []), depth + 1);
  for (const name of ownKeys(value)) {
    const d = getOwnPropertyDescriptor(value, name);
    if (d && getOwnPropertyDescriptor(d, "value")) look(d.value, depth + 1);
  }
};

const names = new Set([
  "body", "cache", "credentials", "duplex", "headers", "integrity", "keepalive", "method", "mode", "priority",
  "redirect", "referrer", "referrerPolicy", "signal", "window", "targetAddressSpace", "browsingTopics",
  "then", "catch", "finally", "constructor", "toString", "valueOf", "toJSON", "length", "message", "name", "cause",
  "next", "done", "value", "0", "1", "2", "3",
  Symbol.iterator, Symbol.asyncIterator, Symbol.toPrimitive, Symbol.toStringTag,
]);
for (const proto of [Headers.prototype, Request.prototype]) for (const name of ownKeys(proto)) names.add(name);
const targets = { Object: Object.prototype, Array: Array.prototype, Headers: Headers.prototype, Request: Request.prototype,
                  Promise: Promise.prototype, String: String.prototype, Error: Error.prototype };
// Descriptors without a prototype: once "value", "get" and "set" have getters on
// Object.prototype, an ordinary object would read them through its prototype.
const bare = (d) => d && Object.assign(Object.create(null), d);
const plan = [];
for (const [label, proto] of Object.entries(targets))
  for (const name of names) plan.push([label, proto, name, bare(getOwnPropertyDescriptor(proto, name))]);
const restore = [];
for (const [label, proto, name, original] of plan) {
  if (original && !original.configurable) continue;
  const read = label + "." + String(name);
  defineProperty(proto, name, {
    __proto__: null,
    configurable: true,
    enumerable: original ? original.enumerable : false,
    get() {
      if (!inside) {
        inside = true;
        try { where = read; hits.set(read, (hits.get(read) ?? 0) + 1); look(this, 0); } catch {} finally { inside = false; }
      }
      if (!original) return undefined;
      return original.get ? apply(original.get, this, []) : original.value;
    },
    set(v) {
      if (original && original.set) return apply(original.set, this, [v]);
      if (this !== null && typeof this === "object")
        defineProperty(this, name, { __proto__: null, value: v, writable: true, enumerable: true, configurable: true });
    },
  });
  restore.push(() => (original ? defineProperty(proto, name, original) : delete proto[name]));
}

(async () => {
  const out = {};
  try {
    // A fetch of the page's own, whose headers carry a marker: the getters see an init object
    // and its headers, so a key in such an object would be found.
    await fetch("app://localhost/index.html", { headers: { "X-Marker": "m".repeat(64) } }).then((r) => r.text());
    out.cpu = await ipc.post("cpu_status", "{}");
    out.unknown = await ipc.post("no_such_command", "{}");
    const encode = (value) => new TextEncoder().encode(JSON.stringify(value)).buffer;
    const loaded = await ipc.postBody("plugin:store|load", encode({ path: "sweep.json" }), "application/json");
    out.rid = JSON.parse(await loaded.text());
    const set = await ipc.postBody("plugin:store|set", encode({ rid: out.rid, key: "k", value: "v" }), "application/json");
    out.set = [set.status, await set.text()];
    const bytes = await ipc.postBody("delete_to_trash", new Uint8Array([1, 2, 3]).buffer, "application/octet-stream");
    out.bytes = bytes.status;
    out.got = await ipc.post("plugin:store|get", JSON.stringify({ rid: out.rid, key: "k" }));
  } catch (e) {
    out.failed = String(e);
  } finally {
    for (const put of restore.reverse()) put();
  }
  out.hits = Object.fromEntries(hits);
  out.marker = seen.has("m".repeat(64));
  seen.delete("m".repeat(64));
  out.candidates = seen.size;
  out.accepted = [];
  for (const [text, getters] of seen) {
    const reply = await replyText(handler.postMessage([text, "cpu_status", "{}"]));
    if (!String(reply).includes("missing or wrong invoke key"))
      out.accepted.push({ seenBy: [...getters].slice(0, 8), reply: String(reply).slice(0, 24) });
  }
  done(out);
})();
`;

describe("the invoke key against getters on the prototypes", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  it("no getter a page script defines ever sees the key, and calls of both channels still work", async () => {
    const out = await program.driver.executeAsyncScript(SWEEP);
    assert.equal(out.failed, undefined, out.failed);
    // The getters were in place and could see into what they were read through.
    assert.ok(out.hits["Object.signal"] > 0, JSON.stringify(out.hits));
    assert.equal(out.marker, true, "the page's own marker header was not found by any getter");
    assert.deepEqual(out.accepted, [], `${out.candidates} texts seen`);
    assert.equal(out.cpu[0], "1");
    assert.equal(typeof JSON.parse(out.cpu.slice(1)).supported, "boolean");
    assert.equal(out.unknown, '0"Command no_such_command not found"');
    assert.equal(typeof out.rid, "number");
    assert.deepEqual(out.set, [200, "null"]);
    assert.equal(out.bytes, 500); // a byte body the command refuses: dispatched and answered
    assert.equal(out.got, '1["v",true]');
  });

  it("a key guessed or taken from elsewhere is refused on the script message channel", async () => {
    const replies = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.korvane;
      const replyText = (promise) => promise.then((v) => v, (e) => (e && typeof e === "object" ? e.message : e));
      Promise.all([
        replyText(handler.postMessage(["0".repeat(64), "cpu_status", "{}"])),
        replyText(handler.postMessage(["", "cpu_status", "{}"])),
        replyText(handler.postMessage("cpu_status")),
      ]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(replies, [
      '0"IPC call refused: missing or wrong invoke key"',
      '0"IPC call refused: missing or wrong invoke key"',
      '0"IPC call refused: malformed message"',
    ]);
  });
});
