import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { appData, invokeInPage, launch, privateFolders, screenshot, until, waitForPage } from "./harness.mjs";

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

  it("keeps a copy of a settings file whose record is cut off and says so, once", async () => {
    await program?.quit();
    const folders = privateFolders();
    mkdirSync(appData(folders), { recursive: true });
    const file = path.join(appData(folders), "settings.json");
    // Whole JSON, but the settings record's own text ends mid-way.
    const cutOff = JSON.stringify({ "korvane-settings": '{"state":{"theme":"dark","language":"en","galleryFol', other: 1 });
    writeFileSync(file, cutOff);
    program = await launch({ folders });
    await waitForPage(program.driver);
    const copies = await until(() => {
      const found = readdirSync(appData(folders)).filter((name) => /^settings\.json\.corrupt-\d+$/.test(name));
      return found.length > 0 && found;
    }, "the kept copy of settings.json");
    assert.equal(copies.length, 1);
    assert.equal(readFileSync(path.join(appData(folders), copies[0]), "utf8"), cutOff);
    const notice = await until(
      () => program.driver.executeScript(`return document.querySelector('[data-slot="kept-records-notice"]')?.textContent ?? ""`),
      "the notice of the kept copy",
    );
    assert.ok(notice.includes(path.join(appData(folders), copies[0])), notice);
    assert.equal(await program.driver.executeScript(`return document.querySelectorAll('[data-slot="kept-records-notice"]').length`), 1);
    await screenshot(program.driver, "kept-records-notice");

    await program.driver.executeScript(`document.querySelector('[data-slot="kept-records-notice"] button').click()`);
    await until(
      () => program.driver.executeScript(`return !document.querySelector('[data-slot="kept-records-notice"]')`),
      "the notice to close",
    );
  });
});
