// The actions under a shown video result: "Edit this video" (where the caller allows it) and
// "Continue from this frame" (for a model that takes a first frame). The video edit view's
// player shows them under its results too.

import { LoaderCircle } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { write_provider_result_temp } from "@/generation";
import { captureFrame, sendVideoToEdit } from "@/media";
import type { ModelCapabilities } from "@/pricing";
import { reference_image_count } from "./reference-media";
import { useVideoGenerationStore } from "./video-generation-store";

// Opens a result in the edit view: the webview refuses to fetch `blob:` addresses, so the bytes
// come from the result's File, written to the private temporary folder for the edit view.
export async function open_result_for_editing(resultFile: Blob | null): Promise<void> {
  try {
    let bytes: Blob;
    try {
      if (!resultFile) throw new Error("no result file");
      bytes = new Blob([await resultFile.arrayBuffer()], { type: resultFile.type || "video/mp4" });
    } catch (cause) {
      throw new Error("Cannot read result", { cause });
    }
    await sendVideoToEdit(await write_provider_result_temp(bytes));
  } catch (error) {
    console.error("Failed to open result for editing", error);
  }
}

export function VideoResultActions({
  player,
  capabilities,
  allowEdit = false,
  resultFile = null,
}: {
  player: { current: HTMLVideoElement | null };
  resultUrl: string;
  capabilities: ModelCapabilities | null;
  // "Edit this video" is offered only where the caller allows it, on the result's own bytes.
  allowEdit?: boolean;
  resultFile?: Blob | null;
}) {
  const { t } = useTranslation("video");
  const blocked = useVideoGenerationStore(
    (s) => capabilities?.framesExcludeReferences === true && reference_image_count(s.references) + s.referenceVideos.length + s.referenceAudios.length > 0,
  );
  const [opening, setOpening] = useState(false);
  const continues = capabilities?.supportsImageInput === true;
  if (!allowEdit && !continues) return null;
  const edit = async () => {
    setOpening(true);
    try {
      await open_result_for_editing(resultFile);
    } finally {
      setOpening(false);
    }
  };
  const grab = async () => {
    const video = player.current;
    if (!video) return;
    try {
      const frame = await captureFrame(video.currentSrc || video.src, video.currentTime, "continue-frame.png");
      await useVideoGenerationStore.getState().setFirstFrame(frame);
    } catch (error) {
      console.error("Failed to grab the current frame", error);
    }
  };
  return (
    <div data-slot="video-result-actions" className="flex flex-col gap-1">
      {allowEdit && (
        <Button data-edit-this-video variant="outline" size="sm" disabled={opening} onClick={() => void edit()}>
          {opening && <LoaderCircle aria-hidden className="animate-spin" />}
          {t("result.editThis")}
        </Button>
      )}
      {continues && (
        <>
          <Button data-continue-from-frame variant="outline" size="sm" disabled={blocked} onClick={() => void grab()}>
            {t("result.continueFromFrame")}
          </Button>
          <span className="text-xs text-muted-foreground">{t(blocked ? "referenceMedia.removeReferences" : "result.continueHint")}</span>
        </>
      )}
    </div>
  );
}
