// The background remover on a server model, against the stand-in API server with a connected
// account: the picker, a run of the first model (its job, its charge, the cut-out in the frame)
// and the export re-encoded at 2K, whose pixels are the stand-in's cut-out, and a failed job.
import { readFileSync } from "node:fs";
import assert from "node:assert/strict";
import { assertToolPixels, describeCloudRun, en } from "./cloud-tool-steps.mjs";
import { probeImage } from "./tool-views.mjs";

describeCloudRun("the background remover on a server model", {
  label: en.tools["background-remover"].label,
  tool: "background-removal",
  runLabel: en.backgroundRemoverView.removeBackground,
  afterLabel: en.backgroundRemoverView.afterResult,
  exportLabel: en.common.exportPng,
  failure: en.backgroundRemoverView.removalFailed,
  logContext: "background removal failed",
  exported: (file) => {
    assert.equal(probeImage(file).pixFmt, "rgba");
    assert.ok(readFileSync(file).length > 0);
    assertToolPixels(file, "background-removal", "rgba", { opaqueOnly: true });
  },
});
