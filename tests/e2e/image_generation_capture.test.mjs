// Screenshots into the image generation view in the real program: a region from the hotkey
// goes straight to the destination picker; a window chosen from the screenshot menu goes
// through the crop dialog first (a dragged selection or the whole window). Escape closes the
// crop dialog and nothing else; dismissing the picker drops the capture. A screenshot of the
// picker in English light lands in the build folder's e2e-screenshots (dark and Persian:
// image_generation_capture_shots).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { captureRegion, hotkeyRegistered, pngSize, regionInMainWindow } from "./capture-steps.mjs";
import { foldersWith, invokeInPage, launch, screenshot, settledBox, until, waitForPage } from "./harness.mjs";
import { baseImage, newBaseImage } from "./image-generation-steps.mjs";

const PROBE_TITLE = "Capture probe window";

const query = (driver, selector) => driver.executeScript("return !!document.querySelector(arguments[0])", selector);
const click = (driver, selector) => driver.executeScript("document.querySelector(arguments[0]).click()", selector);
// A closing dialog stays in the document until its exit animation ends.
const pickerOpen = (driver) => query(driver, '[data-slot="capture-destination-picker"][data-state="open"]');
const cropOpen = (driver) => query(driver, '[data-slot="capture-crop-dialog"][data-state="open"]');
// The capture waiting for its destination, as the picker shows it.
const pendingCapture = (driver) =>
  driver.executeScript("return document.querySelector('[data-slot=capture-destination-picker] img')?.getAttribute('src') ?? null");

// The natural size of the picker's image once it has loaded.
const pickerImageSize = (driver) =>
  driver.executeScript(`
    const image = document.querySelector('[data-slot="capture-destination-picker"][data-state="open"] img');
    return image && image.complete && image.naturalWidth > 0 ? { width: image.naturalWidth, height: image.naturalHeight } : null;`);

// Escape goes to the topmost dialog, and a dialog that is still fading out (the chooser behind the
// crop dialog, the crop dialog behind the picker) stays on top until it has gone: press it once
// only the dialog meant is there.
async function pressEscape(driver) {
  await until(() => driver.executeScript("return document.querySelectorAll('[role=dialog]').length === 1"), "a single dialog");
  await driver.actions({ async: true }).keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform();
}

// Menu → "Capture Window…" → the probe window in the chooser → the crop dialog with its
// image and the focus, once the dialogs closed before have left the page.
async function openCropDialogOnProbe(driver) {
  await until(
    () => driver.executeScript("return !document.querySelector('[data-slot=\"dialog-overlay\"]') && getComputedStyle(document.body).pointerEvents !== 'none'"),
    "the earlier dialogs to leave",
  );
  await driver.findElement({ css: "[data-screenshot-menu]" }).click();
  const entry = await until(
    async () => (await driver.findElements({ xpath: "//*[@role='menuitem'][contains(., 'Capture Window')]" }))[0],
    "the Capture Window entry",
  );
  await entry.click();
  const choice = await until(
    async () => (await driver.findElements({ xpath: `//button[@data-capture-window][contains(., '${PROBE_TITLE}')]` }))[0],
    "the probe window in the chooser",
    20_000,
  );
  await choice.click();
  await until(
    () =>
      driver.executeScript(
        "const i = document.querySelector('[data-slot=\"capture-crop-dialog\"][data-state=\"open\"] [data-slot=\"crop-viewport\"] img'); return !!i && i.complete && i.naturalWidth > 0",
      ),
    "the crop dialog's image",
    20_000,
  );
  await until(
    () => driver.executeScript("return !!document.activeElement?.closest('[data-slot=\"capture-crop-dialog\"]')"),
    "the focus in the crop dialog",
  );
}

// The probe window as list_capture_windows gives it.
async function probeWindow(driver) {
  return until(async () => {
    const answer = await invokeInPage(driver, "list_capture_windows");
    return answer.ok?.find((w) => w.title === PROBE_TITLE);
  }, "the probe window in the window list", 20_000);
}

describe("screenshots into the image generation view", () => {
  let program;
  let probe;
  before(async () => {
    probe = spawn("xmessage", ["-title", PROBE_TITLE, "-geometry", "420x260+1400+760", "A window to capture, with some words in it."], {
      stdio: "ignore",
    });
    program = await launch({ folders: foldersWith({ language: "en", theme: "light" }) });
    await waitForPage(program.driver);
    await hotkeyRegistered(program.driver);
  });
  after(async () => {
    await program?.quit();
    await program?.exitCode();
    probe?.kill();
  });

  it("a region from the hotkey opens the picker at once and becomes the base image", async () => {
    const { driver } = program;
    const region = await regionInMainWindow(driver, { x: 10, y: 30, width: 240, height: 160 });
    await captureRegion(driver, region, () => pickerOpen(driver));
    assert.equal(await cropOpen(driver), false);
    assert.deepEqual(await until(() => pickerImageSize(driver), "the picker's image"), { width: 240, height: 160 });
    await screenshot(driver, "capture-destination-picker-en-light");
    await click(driver, '[data-destination="base"]');
    const shown = await until(() => baseImage(driver), "the captured base image");
    assert.deepEqual([shown.width, shown.height], [240, 160]);
    assert.equal(await pickerOpen(driver), false);
    assert.equal(await pendingCapture(driver), null);
  });

  it("a window cropped by a drag gives the selection; Use Full Window gives the window", async () => {
    const { driver } = program;
    const window = await probeWindow(driver);
    const full = pngSize(Buffer.from((await invokeInPage(driver, "capture_window", { windowId: window.id })).ok, "base64"));

    await openCropDialogOnProbe(driver);
    // Where the image is drawn once the dialog's opening animation and the fit have settled.
    const box = await settledBox(driver, '[data-slot="crop-viewport"] img');
    const at = (fx, fy) => ({ x: Math.round(box.left + fx * box.width), y: Math.round(box.top + fy * box.height) });
    const from = at(0.1, 0.1);
    const to = at(0.6, 0.5);
    await driver
      .actions({ async: true })
      .move({ origin: "viewport", x: from.x, y: from.y })
      .press()
      .move({ origin: "viewport", x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2) })
      .move({ origin: "viewport", x: to.x, y: to.y })
      .release()
      .perform();
    // The selection in image pixels, and where it is drawn: over the dragged screen rectangle.
    const selection = await driver.executeScript(`
      const element = document.querySelector('[data-slot="crop-selection"]');
      const { style } = element;
      const r = element.getBoundingClientRect();
      return { left: parseFloat(style.left), top: parseFloat(style.top), width: parseFloat(style.width), height: parseFloat(style.height),
               screen: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };`);
    const drawn = selection.screen;
    assert.ok(
      [drawn.left - from.x, drawn.top - from.y, drawn.right - to.x, drawn.bottom - to.y].every((d) => Math.abs(d) <= 3),
      JSON.stringify({ drawn, from, to }),
    );
    const useSelection = await driver.findElement({ xpath: "//button[normalize-space(.)='Use Selection']" });
    await until(() => useSelection.isEnabled(), "Use Selection to be enabled");
    await useSelection.click();
    const picked = await until(() => pickerImageSize(driver), "the picker with the selection", 20_000);
    assert.equal(await cropOpen(driver), false);
    assert.deepEqual(picked, { width: Math.round(selection.width), height: Math.round(selection.height) });
    const before = await baseImage(driver);
    await click(driver, '[data-destination="base"]');
    const cropped = await until(newBaseImage(driver, before), "the cropped base image");
    assert.deepEqual([cropped.width, cropped.height], [picked.width, picked.height]);

    await openCropDialogOnProbe(driver);
    await (await driver.findElement({ xpath: "//button[normalize-space(.)='Use Full Window']" })).click();
    assert.deepEqual(await until(() => pickerImageSize(driver), "the picker with the whole window", 20_000), full);
    await click(driver, '[data-destination="base"]');
    const whole = await until(newBaseImage(driver, cropped), "the whole window as base image");
    assert.deepEqual([whole.width, whole.height], [full.width, full.height]);
  });

  it("Escape closes the crop dialog and nothing else; a dismissed picker drops the capture", async () => {
    const { driver } = program;
    const before = await until(() => baseImage(driver), "the base image of the cases before");
    await openCropDialogOnProbe(driver);
    await pressEscape(driver);
    await until(async () => !(await cropOpen(driver)), "the crop dialog to close");
    // Nothing else went: no chooser, no picker, the same view with the same base image.
    assert.equal(await query(driver, '[data-slot="window-chooser"][data-state="open"]'), false);
    assert.equal(await pickerOpen(driver), false);
    assert.equal(await pendingCapture(driver), null);
    assert.equal(await query(driver, '[data-slot="image-generation-controls"]'), true);
    assert.deepEqual(await baseImage(driver), before);

    for (const dismiss of [() => pressEscape(driver), () => click(driver, '[data-slot="capture-destination-picker"] [data-slot="dialog-close"]')]) {
      await openCropDialogOnProbe(driver);
      await (await driver.findElement({ xpath: "//button[normalize-space(.)='Use Full Window']" })).click();
      await until(() => pickerImageSize(driver), "the picker");
      await dismiss();
      await until(async () => !(await pickerOpen(driver)), "the picker to close");
      assert.equal(await pendingCapture(driver), null);
      assert.deepEqual(await baseImage(driver), before);
      assert.equal(await query(driver, '[data-slot="image-generation-controls"]'), true);
    }
  });
});
