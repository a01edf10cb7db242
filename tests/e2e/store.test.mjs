import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { invokeInPage, launch, waitForPage } from "./harness.mjs";

describe("the store plugin", () => {
  let program;
  after(async () => program?.quit());

  it("keeps a saved value across a restart of the program", async () => {
    program = await launch();
    await waitForPage(program.driver);
    const { folders } = program;
    const rid = (await invokeInPage(program.driver, "plugin:store|load", { path: "e2e-probe.json" })).ok;
    assert.equal(typeof rid, "number");
    const value = { theme: "dark", list: [1, "two", null] };
    assert.deepEqual(await invokeInPage(program.driver, "plugin:store|set", { rid, key: "probe", value }), { ok: null, raw: "1null" });
    assert.deepEqual(await invokeInPage(program.driver, "plugin:store|save", { rid }), { ok: null, raw: "1null" });
    const file = path.join(folders.env.XDG_DATA_HOME, "com.korvane.desktop", "e2e-probe.json");
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), { probe: value });
    await program.quit();

    program = await launch({ folders });
    await waitForPage(program.driver);
    const again = (await invokeInPage(program.driver, "plugin:store|load", { path: "e2e-probe.json" })).ok;
    assert.deepEqual((await invokeInPage(program.driver, "plugin:store|get", { rid: again, key: "probe" })).ok, [value, true]);
    assert.deepEqual((await invokeInPage(program.driver, "plugin:store|get", { rid: again, key: "absent" })).ok, [null, false]);
    assert.deepEqual(await invokeInPage(program.driver, "plugin:fs|seek", { rid: 1, offset: 0, whence: 0 }), {
      error: "Command plugin:fs|seek not allowed by ACL",
    });
  });
});
