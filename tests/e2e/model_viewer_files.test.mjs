// The 3D view's files in the real program: exports through the native dialogs (driven with
// xdotool), a dropped model saved to the library, a model whose texture is too large to draw,
// and the Blender setup when no Blender is found.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { MODELS } from "../fixtures/make_glb.mjs";
import { PYTHON } from "./fake-blender.mjs";
import { invokeInPage, until } from "./harness.mjs";
import { answerDialog } from "./native-dialog.mjs";
import { ENTRIES, FILES, fa, openModelViewer } from "./model-viewer-steps.mjs";

describe("the 3D view's files", () => {
  let program, driver, folders, library, main, clickText, screenshot, detailsText, alertText, hasCanvas, openTile, exportEntry, dropFile;
  before(async () => {
    ({ program, driver, folders, library, main, clickText, screenshot, detailsText, alertText, hasCanvas, openTile, exportEntry, dropFile } = await openModelViewer());
  });
  after(async () => program?.quit());

  it("exports GLB byte for byte and OBJ as a stored ZIP", async () => {
    const out = path.join(folders.root, "exports");
    mkdirSync(out, { recursive: true });
    await openTile(ENTRIES.textured);
    await until(detailsText, "the textured cube");

    await exportEntry("GLB");
    const glb = path.join(out, "cube.glb");
    await answerDialog(main, glb);
    await until(() => existsSync(glb) && statSync(glb).size === FILES.textured.length, "the exported GLB");
    assert.ok(readFileSync(glb).equals(FILES.textured));

    await exportEntry(`OBJ + MTL + ${fa.textures} (.zip)`);
    const zip = path.join(out, "cube-obj.zip");
    await answerDialog(main, zip);
    await until(async () => existsSync(zip) && ((await driver.executeScript("return document.querySelector('[role=status]')?.textContent")) ?? "").includes(fa.exported), "the exported ZIP");
    const listing = execFileSync(PYTHON, ["-c", "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type)", zip], { encoding: "utf8" });
    assert.deepEqual(listing.trim().split("\n"), ["textures/basecolor_0.png 0", "model.obj 0", "model.mtl 0", "README.txt 0"]);
  });

  it("opens a dropped GLB and saves it to the library", async () => {
    const before = readdirSync(library).filter((n) => n.endsWith(".glb")).length;
    await dropFile("opened.glb", FILES.cube);
    await until(async () => (await driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent")) === "opened.glb", "the opened model");
    await until(detailsText, "the model details");
    await clickText(fa.save);
    await until(() => readdirSync(library).filter((n) => n.endsWith(".glb")).length === before + 1, "a new library entry");
    const id = readdirSync(library).find((n) => n.endsWith("__opened.glb"));
    await until(() => existsSync(path.join(library, "metadata", `${id}.json`)), "its metadata");
    const metadata = JSON.parse(readFileSync(path.join(library, "metadata", `${id}.json`), "utf8"));
    assert.equal(metadata.source, "imported");
  });

  it("survives a model whose texture declares 20000 × 20000 pixels", async () => {
    await dropFile("huge.glb", MODELS.hugeTexture());
    await until(async () => (await driver.executeScript("return document.querySelector('[data-slot=model-viewer-view] header p')?.textContent")) === "huge.glb", "the huge model to load");
    const outcome = await until(
      async () => ((await detailsText()) && (await hasCanvas()) ? "shown" : ((await alertText()) ?? "").includes(fa.loadFailed) ? "failed" : null),
      "a shown model or the load failure",
      60_000,
    );
    assert.ok(["shown", "failed"].includes(outcome));
    assert.ok((await invokeInPage(driver, "get_default_model_library_directory", {})).ok);
  });

  it("opens the Blender setup when no Blender is found", async () => {
    chmodSync(path.join(folders.root, "bin", "blender"), 0o644);
    await openTile(ENTRIES.cube);
    await until(detailsText, "the cube");
    await exportEntry(fa.fbxSetup);
    const dialog = await until(() => driver.executeScript("return document.querySelector('[role=dialog]')?.innerText ?? null"), "the Blender setup");
    assert.ok(dialog.includes(fa.blenderHelp));
    await until(async () => ((await driver.executeScript("return document.querySelector('[role=dialog]')?.innerText")) ?? "").includes(fa.blenderMissing), "the failed check");
    await screenshot("3d-blender-setup");
  });
});
