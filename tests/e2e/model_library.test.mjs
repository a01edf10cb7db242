import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readdirSync, realpathSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { FAKE_BLENDER } from "./fake-blender.mjs";
import { invokeInPage, launch, privateFolders, waitForPage } from "./harness.mjs";

const entryId = (name) => `1700000000000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__${name}.glb`;

function writeEntry(root, name, bytes) {
  const id = entryId(name);
  mkdirSync(path.join(root, "thumbnails"), { recursive: true });
  mkdirSync(path.join(root, "metadata"), { recursive: true });
  writeFileSync(path.join(root, id), bytes);
  writeFileSync(path.join(root, "thumbnails", `${id}.webp`), "webp");
  writeFileSync(path.join(root, "metadata", `${id}.json`), '{"source":"imported"}');
  return id;
}

describe("the 3D model library and Blender", () => {
  let program;
  let folders;
  let blender;
  before(async () => {
    folders = privateFolders();
    const bin = path.join(folders.root, "bin");
    mkdirSync(bin);
    blender = path.join(bin, "blender");
    writeFileSync(blender, FAKE_BLENDER);
    chmodSync(blender, 0o755);
    folders.env.PATH = `${bin}:${process.env.PATH}`;
    program = await launch({ folders });
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  const call = (cmd, args) => invokeInPage(program.driver, cmd, args);
  const defaultLibrary = () => path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "models-3d");

  it("validates a blank setting as the default library, where the interface's path join puts it", async () => {
    const local = (await call("plugin:path|resolve_directory", { directory: "AppLocalData" })).ok;
    const joined = (await call("plugin:path|join", { paths: [local, "models-3d"] })).ok;
    assert.equal((await call("get_default_model_library_directory", {})).ok, joined);
    assert.equal(joined, defaultLibrary());

    const validated = await call("validate_model_library", { configured: "   ", galleryFolder: null });
    assert.deepEqual(validated.ok, { path: realpathSync(defaultLibrary()) });
    assert.deepEqual(readdirSync(defaultLibrary()).sort(), ["metadata", "thumbnails"]);
  });

  it("finds the blender on PATH and converts a library entry to FBX", async () => {
    assert.deepEqual((await call("find_blender", {})).ok, { path: blender, version: "4.2.1" });

    const id = writeEntry(defaultLibrary(), "cube", "glTF entry");
    const out = path.join(folders.root, "export");
    mkdirSync(out);
    const converted = await call("convert_model", {
      libraryId: id, libraryRoot: null, blender, destination: out, format: "fbx",
    });
    assert.ok(converted.ok, JSON.stringify(converted));
    assert.match(path.relative(out, converted.ok), /^korvane-fbx-\d+\/model\.fbx$/);
    assert.ok(statSync(converted.ok).size > 0);

    assert.deepEqual(await call("convert_model", {
      libraryId: id, blender, destination: out, format: "obj",
    }), { error: "Unsupported format" });
  });

  it("inspects and then moves a library to another folder", async () => {
    const current = path.join(folders.root, "old-library");
    writeEntry(current, "first", "12345");
    writeEntry(current, "second", "1234567");
    const destination = path.join(folders.root, "new-library");
    const args = { current, destination, galleryFolder: null };
    const bytes = 5 + 7 + 2 * ("webp".length + '{"source":"imported"}'.length);

    const inspected = await call("inspect_model_library_migration", args);
    assert.deepEqual(inspected.ok, { path: realpathSync(destination), files: 6, bytes });
    assert.equal(readdirSync(current).length, 4, "the inspection moves nothing");

    const migrated = await call("migrate_model_library", args);
    assert.deepEqual(migrated.ok, { path: realpathSync(destination), files: 6, bytes });
    assert.equal(existsSync(current), false);
    assert.deepEqual(readdirSync(destination).sort(), [entryId("first"), entryId("second"), "metadata", "thumbnails"]);
    assert.equal(readdirSync(path.join(destination, "thumbnails")).length, 2);
  });
});
