// The depth map generator on a server model, against the stand-in API server with a connected
// account: the picker, a run of the first model (its job, its charge, the map in the frame),
// the 16-bit export written byte for byte as the stand-in sent it, and a failed job.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { assertToolPixels, describeCloudRun, en, toolResultPng } from "./cloud-tool-steps.mjs";

describeCloudRun("the depth map generator on a server model", {
  label: en.tools["depth-map-generator"].label,
  tool: "depth",
  runLabel: en.depthMapGeneratorView.generateDepthMap,
  afterLabel: en.depthMapGeneratorView.afterResult,
  exportLabel: en.common.exportPng,
  failure: en.referenceCard.depthEstimationFailed,
  logContext: "depth estimation failed",
  exported: (file) => {
    assert.deepEqual(readFileSync(file), Buffer.from(toolResultPng("depth")));
    assertToolPixels(file, "depth", "gray16be");
  },
});
