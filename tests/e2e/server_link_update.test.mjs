// An optional update and a deprecated version in the real program: the banner's download and
// restart without a lock, and the deprecated screen opening only an https address, through a
// recording browser registered in the test's private XDG folders.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { foldersWith, startApiStandIn, until } from "./harness.mjs";
import {
  click,
  ENGLISH,
  INSTALLER,
  isDisabled,
  query,
  screenshot,
  textOf,
  withProgram,
} from "./server-link-steps.mjs";

describe("an optional update", () => {
  it("downloads without a lock, even when marked mandatory, and offers a restart in the banner", async () => {
    const standIn = await startApiStandIn({
      update: { status: "update_available", mandatory: true, latest_version: "2.0.0", artifact: INSTALLER },
      artifacts: { [INSTALLER]: { installer: { size: 1_500_000 } } },
      routes: { [`GET /mirror/main/${INSTALLER}`]: { throttle: 300_000 } },
    });
    try {
      await withProgram(standIn, foldersWith(ENGLISH), async ({ driver }) => {
        await until(async () => {
          const line = await textOf(driver, '[data-update-banner="downloading"]');
          return line && /^Downloading update… [1-9]\d?%$/.test(line);
        }, "the banner's percentage");
        assert.equal(await query(driver, "[data-app-lock]"), false);
        await screenshot(driver, "banner-downloading-light");
        await until(() => query(driver, '[data-update-banner="ready"]'), "Update ready", 60_000);
        assert.equal(await textOf(driver, '[data-update-banner="ready"]'), "Update readyRestart");
        await screenshot(driver, "banner-ready-light");
        assert.ok(await click(driver, "[data-update-banner-close]"));
        assert.equal(await query(driver, "[data-update-banner]"), false);
      });
    } finally {
      await standIn.server.close();
    }
  });
});

// A browser for http and https links that appends each address it is given to a file.
function recordingBrowser(folders) {
  const opened = path.join(folders.root, "opened.txt");
  const browser = path.join(folders.root, "record-browser.sh");
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  const apps = path.join(folders.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, "record-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  writeFileSync(
    path.join(folders.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=record-browser.desktop\nx-scheme-handler/http=record-browser.desktop\n",
  );
  return opened;
}

describe("a deprecated version", () => {
  it("offers only an https web app address, opened by the user's browser", async () => {
    const standIn = await startApiStandIn({ update: { status: "deprecated", latest_version: "2.0.0", migration_url: "" } });
    const folders = foldersWith(ENGLISH);
    const opened = recordingBrowser(folders);
    try {
      for (const [url, enabled] of [
        ["", false],
        ["http://korvane.com/app", false],
        ["https://app.korvane.com/welcome", true],
      ]) {
        await standIn.server.patchScenario({ update: { status: "deprecated", latest_version: "2.0.0", migration_url: url } });
        await withProgram(standIn, folders, async ({ driver }) => {
          await until(() => query(driver, "[data-deprecated-version]"), "the deprecated screen");
          assert.equal(await isDisabled(driver, "[data-open-web-app]"), !enabled, url);
          if (!enabled) return;
          await screenshot(driver, "deprecated-light");
          assert.ok(await click(driver, "[data-open-web-app]"));
          await until(() => existsSync(opened) && readFileSync(opened, "utf8").endsWith("\n"), "the browser to be asked");
          assert.equal(readFileSync(opened, "utf8"), `${url}\n`);
          assert.equal(await query(driver, "[data-deprecated-version]"), true);
        });
      }
    } finally {
      await standIn.server.close();
    }
  });
});
