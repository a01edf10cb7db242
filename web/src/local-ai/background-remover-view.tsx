// The background remover: cuts the subject out of an image and exports a transparent PNG,
// reduced to a 2K or 1K long edge (never enlarged).

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { downscale_png } from "./image-export";
import { remove_background_from_file } from "./tiered-tool";
import { TieredToolView } from "./tiered-tool-view";
import { ExportSizeSelect } from "./tool-view-parts";

// Removed areas show as grey squares behind the cutout.
const CHECKERBOARD = {
  background: "repeating-conic-gradient(#8a8a8a 0% 25%, #5a5a5a 0% 50%)",
  backgroundSize: "16px 16px",
};

const TEXTS = {
  titleKey: "tools.background-remover.label",
  descriptionKey: "backgroundRemoverView.description",
  gateLabelKey: "backgroundRemoverView.modelGateLabel",
  afterKey: "backgroundRemoverView.afterResult",
  runningNoticeKey: "backgroundRemoverView.removingBackground",
  runKey: "backgroundRemoverView.removeBackground",
  runningKey: "backgroundRemoverView.removing",
  failureKey: "backgroundRemoverView.removalFailed",
  logContext: "background removal failed",
};

export function BackgroundRemoverView() {
  const { t } = useTranslation();
  // Kept while the view is open.
  const [longEdge, setLongEdge] = useState("2048");
  return (
    <TieredToolView
      viewId="background-remover"
      texts={TEXTS}
      runLocally={remove_background_from_file}
      frameBodyClassName="overflow-hidden rounded-lg"
      frameBodyStyle={CHECKERBOARD}
      exportOptions={
        <ExportSizeSelect
          value={longEdge}
          onChange={setLongEdge}
          options={[
            { value: "2048", label: t("backgroundRemoverView.exportSize2k") },
            { value: "1024", label: t("backgroundRemoverView.exportSize1k") },
          ]}
        />
      }
      prepareExport={(result) => downscale_png(result, Number(longEdge))}
    />
  );
}
