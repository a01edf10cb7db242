// The depth map generator: a grey depth map of an image, brighter nearer the camera, exported
// exactly as the native side wrote it (16-bit grey PNG).

import { estimate_depth_from_file, depth_input_size } from "./tiered-tool";
import { TieredToolView } from "./tiered-tool-view";

const TEXTS = {
  titleKey: "tools.depth-map-generator.label",
  descriptionKey: "depthMapGeneratorView.description",
  gateLabelKey: "depthMapGeneratorView.modelGateLabel",
  afterKey: "depthMapGeneratorView.afterResult",
  runningNoticeKey: "depthMapGeneratorView.estimatingDepth",
  runKey: "depthMapGeneratorView.generateDepthMap",
  runningKey: "depthMapGeneratorView.estimating",
  failureKey: "referenceCard.depthEstimationFailed",
  logContext: "depth estimation failed",
};

export function DepthMapGeneratorView() {
  return (
    <TieredToolView
      viewId="depth-map-generator"
      texts={TEXTS}
      runLocally={(source, tier) => estimate_depth_from_file(source, tier, depth_input_size(tier))}
      frameBodyClassName="rounded-lg bg-black/20"
      prepareExport={async (result) => result}
    />
  );
}
