// Pasting from the X clipboard into the real window. In this webview a paste event's own
// data is always empty, for text as for images; the page's paste listener reads the image
// through the clipboard API inside the handler, which the program allows for its own pages.
// A probe wraps the page's clipboard reader to record what the page's own listener read, and
// a listener added after the page's records what the event carried and whether it was taken
// over. (No view places a drop zone yet: delivery to a zone is covered by the page's unit
// tests.)
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, it } from "node:test";
import { deflateSync } from "node:zlib";
import { Key } from "selenium-webdriver";
import { launch, waitForPage } from "./harness.mjs";

// A 3 by 2 RGB image.
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(3, 0);
  header.writeUInt32BE(2, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9, 90, 90, 90, 200, 200, 200]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Owns the X clipboard with one value until stopped (xclip in the foreground).
async function ownClipboard(type, file) {
  const typeArgs = type ? ["-t", type] : [];
  const child = spawn("xclip", ["-quiet", "-selection", "clipboard", ...typeArgs, "-i", file], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  // Owned once the clipboard answers with this value.
  const value = readFileSync(file);
  const end = Date.now() + 10_000;
  const owned = () => {
    const out = spawnSync("xclip", ["-o", "-selection", "clipboard", ...typeArgs], { timeout: 5_000 });
    return out.status === 0 && out.stdout.equals(value);
  };
  while (!owned()) {
    assert.equal(child.exitCode, null, "xclip keeps the selection");
    assert.ok(Date.now() < end, "xclip did not take the clipboard");
    await sleep(50);
  }
  assert.equal(child.exitCode, null, "xclip keeps the selection");
  return {
    stop: async () => {
      child.kill();
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
    },
  };
}

const PROBE = `
  window.__pasteProbe = [];
  window.__clipboardReads = [];
  const read = navigator.clipboard.read.bind(navigator.clipboard);
  navigator.clipboard.read = () => {
    const record = {};
    window.__clipboardReads.push(record);
    const answer = read();
    answer.then(
      async (items) => {
        const types = [];
        for (const item of items)
          for (const type of item.types) types.push({ type, size: (await item.getType(type)).size });
        record.items = types;
      },
      (error) => (record.error = String(error)),
    );
    return answer;
  };
  window.addEventListener("paste", (event) => {
    const data = event.clipboardData;
    window.__pasteProbe.push({
      takenOver: event.defaultPrevented,
      types: data ? Array.from(data.types) : null,
      files: data ? data.files.length : null,
    });
  });`;

describe("pasting into the window", () => {
  let program;
  let folder;
  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "korvane-paste-"));
    writeFileSync(path.join(folder, "x.png"), tinyPng());
    writeFileSync(path.join(folder, "x.txt"), "pasted words");
    program = await launch();
    await waitForPage(program.driver);
    await program.driver.executeScript(PROBE);
  });
  after(async () => {
    await program?.quit();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // Presses Ctrl+V in the focused element; answers the paste events and the page's reads.
  async function pasteAndProbe(focusScript) {
    const { driver } = program;
    await driver.executeScript("window.__pasteProbe.length = 0; window.__clipboardReads.length = 0;" + focusScript);
    const active = await driver.switchTo().activeElement();
    await active.sendKeys(Key.chord(Key.CONTROL, "v"));
    await driver.wait(
      async () =>
        driver.executeScript("const r = window.__clipboardReads[0]; return !!(r && (r.items || r.error));"),
      10_000,
    );
    return driver.executeScript("return { events: window.__pasteProbe, reads: window.__clipboardReads }");
  }

  it("an image on the X clipboard is read by the page's paste listener", async () => {
    const clip = await ownClipboard("image/png", path.join(folder, "x.png"));
    try {
      const { events, reads } = await pasteAndProbe("document.activeElement?.blur();");
      assert.deepEqual(events, [{ takenOver: false, types: [], files: 0 }]);
      assert.deepEqual(reads, [{ items: [{ type: "image/png", size: tinyPng().length }] }]);
    } finally {
      await clip.stop();
    }
  });

  it("a text paste into a field is left to the field", async () => {
    const clip = await ownClipboard(null, path.join(folder, "x.txt"));
    try {
      const { events, reads } = await pasteAndProbe(`
        const input = document.createElement("input");
        input.id = "paste-probe-field";
        document.body.append(input);
        input.focus();`);
      assert.equal(events.length, 1);
      assert.equal(events[0].takenOver, false);
      assert.equal(reads.length, 1);
      assert.ok(!JSON.stringify(reads).includes("image/"), JSON.stringify(reads));
      const value = await program.driver.executeScript("return document.getElementById('paste-probe-field').value");
      assert.equal(value, "pasted words");
    } finally {
      await clip.stop();
    }
  });

  // A read outside a paste event (a click on a button) needs the program's answer to WebKit's
  // permission request; without it the read is refused.
  it("the page may read a clipboard image after a click", async () => {
    const { driver } = program;
    const clip = await ownClipboard("image/png", path.join(folder, "x.png"));
    try {
      await driver.executeScript(`
        window.__clipboardReads.length = 0;
        const button = document.createElement("button");
        button.id = "clipboard-probe-button";
        button.textContent = "read";
        button.style = "position: fixed; top: 0; left: 0; z-index: 9999; width: 120px; height: 60px";
        button.onclick = () => void navigator.clipboard.read().catch(() => undefined);
        document.body.append(button);`);
      await driver.findElement({ id: "clipboard-probe-button" }).click();
      await driver.wait(
        async () => driver.executeScript("const r = window.__clipboardReads[0]; return !!(r && (r.items || r.error));"),
        10_000,
      );
      const reads = await driver.executeScript("return window.__clipboardReads");
      assert.deepEqual(reads, [{ items: [{ type: "image/png", size: tinyPng().length }] }]);
    } finally {
      await clip.stop();
    }
  });
});
