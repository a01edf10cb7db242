// The X clipboard held by xclip for the suites (and the paste bench): one value of one type
// until stopped.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

// Owns the X clipboard with the bytes of `file`, offered as `type` (plain text when null),
// until `stop` is called (xclip in the foreground).
export async function ownClipboard(type, file) {
  const typeArgs = type ? ["-t", type] : [];
  const child = spawn("xclip", ["-quiet", "-selection", "clipboard", ...typeArgs, "-i", file], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  // Owned once the clipboard answers with this value.
  const value = readFileSync(file);
  const end = Date.now() + 10_000;
  const owned = () => {
    const out = spawnSync("xclip", ["-o", "-selection", "clipboard", ...typeArgs], { timeout: 5_000, maxBuffer: 2 * value.length + 1024 });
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
