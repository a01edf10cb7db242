import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launch, waitForPage } from "./harness.mjs";

describe("the file-system, path, shell and clipboard plugins", () => {
  let program;
  before(async () => {
    program = await launch();
    await waitForPage(program.driver);
  });
  after(async () => program?.quit());

  const call = (cmd, args) => invokeInPage(program.driver, cmd, args);

  it("resolves folders and files under the app data folder", async () => {
    const data = path.join(program.folders.env.XDG_DATA_HOME, "com.korvane.desktop");
    assert.deepEqual((await call("plugin:path|resolve_directory", { directory: "AppLocalData" })).ok, data);
    assert.deepEqual((await call("plugin:path|join", { paths: [data, "models-3d", "m.glb"] })).ok,
      path.join(data, "models-3d", "m.glb"));
    assert.deepEqual((await call("plugin:path|dirname", { path: "/g/a.png" })).ok, "/g");

    const local = { baseDir: "AppLocalData" };
    assert.deepEqual(await call("plugin:fs|mkdir", { path: "models-3d", options: { ...local, recursive: true } }),
      { ok: null, raw: "1null" });
    const bytes = Buffer.from([0, 1, 2, 250, 255, 10, 13]);
    assert.deepEqual(
      await call("plugin:fs|write_file", { path: "models-3d/m.glb", data: bytes.toString("base64"), options: local }),
      { ok: null, raw: "1null" });
    assert.deepEqual(readFileSync(path.join(data, "models-3d", "m.glb")), bytes);
    assert.equal((await call("plugin:fs|read_file", { path: "models-3d/m.glb", options: local })).ok,
      bytes.toString("base64"));
    assert.equal((await call("plugin:fs|exists", { path: "models-3d/m.glb", options: local })).ok, true);
    const info = (await call("plugin:fs|stat", { path: "models-3d/m.glb", options: local })).ok;
    assert.equal(info.size, bytes.length);
    assert.equal(info.isFile, true);
    await call("plugin:fs|rename", {
      oldPath: "models-3d/m.glb", newPath: "models-3d/n.glb",
      options: { oldPathBaseDir: "AppLocalData", newPathBaseDir: "AppLocalData" },
    });
    assert.deepEqual((await call("plugin:fs|read_dir", { path: "models-3d", options: local })).ok,
      [{ name: "n.glb", isDirectory: false, isFile: true, isSymlink: false }]);
    await call("plugin:fs|remove", { path: "models-3d", options: { ...local, recursive: true } });
    assert.equal(existsSync(path.join(data, "models-3d")), false);
  });

  it("answers failures as text", async () => {
    const missing = path.join(program.folders.env.XDG_DATA_HOME, "nothing-here");
    assert.deepEqual(await call("plugin:fs|read_file", { path: missing }), {
      error: `failed to read file at path: ${missing} with error: No such file or directory (os error 2)`,
    });
    assert.deepEqual(await call("plugin:fs|exists", { path: "/tmp/a\u0000b" }), { error: "path contains a NUL character" });
  });

  it("refuses links it must not open", async () => {
    assert.deepEqual(await call("plugin:shell|open", { path: "file:///etc/passwd" }),
      { error: "only http, https and mailto links can be opened" });
    assert.deepEqual(await call("plugin:shell|open", { path: "https://korvane.com/", with: "xterm" }),
      { error: "opening a link with a chosen program is not allowed" });
  });

  it("reads an empty clipboard as empty text", async () => {
    // Nothing owns the clipboard of the test display.
    assert.deepEqual(await call("plugin:clipboard-manager|read_text"), { ok: "", raw: '1""' });
  });
});
