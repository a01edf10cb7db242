// Pasting from the X clipboard into the real window. In this webview a paste event's own
// data is always empty, for text as for images; the page's paste listener reads the image
// through the clipboard API inside the handler, which the program allows for its own pages.
// A probe wraps the page's clipboard reader to record what the page's own listener read, and
// a listener added after the page's records what the event carried and whether it was taken
// over. Then the image generation view's drop zones: a pasted image becomes its base image,
// pasted text stays in the prompt.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { ownClipboard } from "./clipboard.mjs";
import { launch, until, waitForPage } from "./harness.mjs";
import { makePng } from "./png.mjs";

// A 3 by 2 RGB image.
const TINY_ROWS = [
  [[255, 0, 0], [0, 255, 0], [0, 0, 255]],
  [[9, 9, 9], [90, 90, 90], [200, 200, 200]],
];
const tinyPng = () => makePng(3, 2, (x, y) => TINY_ROWS[y][x]);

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

// The image generation view is the first view: its empty viewer is the default paste target,
// and with a base image its "Replace base image" zone is.
describe("pasting into the image generation view", () => {
  let program;
  let folder;
  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "korvane-paste-view-"));
    writeFileSync(path.join(folder, "wide.png"), makePng(320, 200, (x, y) => [x % 256, y % 256, 90]));
    writeFileSync(path.join(folder, "tall.png"), makePng(200, 300, (x, y) => [200, x % 256, y % 256]));
    writeFileSync(path.join(folder, "words.txt"), "a heron in the reeds");
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => {
    await program?.quit();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // The shown base image once it has loaded: its address and natural size.
  const baseImage = () =>
    program.driver.executeScript(`
      const image = document.querySelector('[data-slot="image-compare"][data-mode="before"] [data-slot="single-image-view"] img');
      return image && image.complete && image.naturalWidth > 0
        ? { src: image.src, width: image.naturalWidth, height: image.naturalHeight }
        : null;`);

  async function pasteInto(focusScript) {
    await program.driver.executeScript(focusScript);
    await (await program.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, "v"));
  }

  it("an image pasted with nothing focused becomes the base image, and a second paste replaces it", async () => {
    let clip = await ownClipboard("image/png", path.join(folder, "wide.png"));
    let first;
    try {
      await pasteInto("document.activeElement?.blur();");
      first = await until(baseImage, "the pasted base image");
      assert.deepEqual({ width: first.width, height: first.height }, { width: 320, height: 200 });
    } finally {
      await clip.stop();
    }
    clip = await ownClipboard("image/png", path.join(folder, "tall.png"));
    try {
      await pasteInto("document.activeElement?.blur();");
      const second = await until(async () => {
        const shown = await baseImage();
        return shown && shown.src !== first.src ? shown : null;
      }, "the replaced base image");
      assert.deepEqual({ width: second.width, height: second.height }, { width: 200, height: 300 });
      const shownImages = await program.driver.executeScript("return document.querySelectorAll('[data-slot=\"image-compare\"] img').length");
      assert.equal(shownImages, 1);
    } finally {
      await clip.stop();
    }
  });

  it("text pasted into the prompt stays text and leaves the base image as it was", async () => {
    const before = await until(baseImage, "a base image from the case before");
    const clip = await ownClipboard(null, path.join(folder, "words.txt"));
    try {
      await pasteInto("document.getElementById('prompt').focus();");
      await until(
        () => program.driver.executeScript("return document.getElementById('prompt').value === 'a heron in the reeds'"),
        "the pasted prompt",
      );
      // The page read the clipboard in the paste handler and found no image: nothing else moves.
      assert.deepEqual(await baseImage(), before);
    } finally {
      await clip.stop();
    }
  });
});
