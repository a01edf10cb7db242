// A move of the models folder that a crash cut short, as it lies on disk: the move's record,
// twelve files already in the new folder, the thirteenth half copied there under its
// ".relocating" name, the rest still in the old folder and the location file not yet written.
// The next start finishes the move before the page can look a model up.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { appData, invokeInPage, launch, privateFolders, waitForPage } from "./harness.mjs";

const NAMES = Array.from({ length: 30 }, (_, i) => `model-${String(i).padStart(2, "0")}.onnx`);
const bytesOf = (name) => Buffer.from(`${name} `.repeat(4000));

describe("a models folder move cut short", () => {
  let program;
  let work;
  after(async () => {
    await program?.quit();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("is finished at the next start: every model found once, in the new folder", async () => {
    const folders = privateFolders();
    work = mkdtempSync(path.join(tmpdir(), "korvane-models-move-"));
    const from = path.join(appData(folders), "models");
    const to = path.join(work, "moved models");
    mkdirSync(from, { recursive: true });
    mkdirSync(to, { recursive: true });
    NAMES.forEach((name, i) => {
      if (i < 12) writeFileSync(path.join(to, name), bytesOf(name));
      else writeFileSync(path.join(from, name), bytesOf(name));
    });
    writeFileSync(path.join(to, `${NAMES[12]}.relocating`), bytesOf(NAMES[12]).subarray(0, 5000));
    writeFileSync(path.join(appData(folders), "models-move.json"), JSON.stringify({ from, to, files: NAMES }));

    program = await launch({ folders });
    await waitForPage(program.driver);
    assert.deepEqual((await invokeInPage(program.driver, "get_models_directory")).ok, to);
    for (const name of NAMES) {
      assert.deepEqual((await invokeInPage(program.driver, "check_model_exists", { filename: name })).ok, true, name);
    }
    assert.deepEqual(readdirSync(to).sort(), NAMES);
    for (const name of NAMES) assert.ok(readFileSync(path.join(to, name)).equals(bytesOf(name)), name);
    assert.equal(existsSync(from), false);
    assert.equal(existsSync(path.join(appData(folders), "models-move.json")), false);
    assert.equal(JSON.parse(readFileSync(path.join(appData(folders), "models-location.json"), "utf8")).path, to);
  });
});
