// Sending a gallery image, or the first or last frame of a gallery video, to a generation
// workspace, or a video to the video edit view.

import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { type RouteTarget, captureFrameAndRoute, routeGalleryFile } from "@/media";
import type { GalleryItem } from "./gallery-items";
import { send_video_to_edit, useLastFrameAvailable, useVideoEditAvailable } from "./links";

type Target = "video-edit" | Exclude<RouteTarget, "video-edit">;
type Frame = "first" | "last";

export interface SendToPanelProps {
  item: GalleryItem;
}

export function SendToPanel({ item }: SendToPanelProps) {
  const { t } = useTranslation();
  const isVideo = item.kind === "video";
  const [frame, setFrame] = useState<Frame>("last");
  const [sending, setSending] = useState<Target | null>(null);
  const videoEdit = useVideoEditAvailable();
  const lastFrame = useLastFrameAvailable();

  const targets: { target: Target; label: string }[] = [
    ...(isVideo && videoEdit ? [{ target: "video-edit" as const, label: t("sendTo.videoEdit") }] : []),
    { target: "image-base", label: t("sendTo.imageBase") },
    { target: "video-first-frame", label: t("sendTo.videoFirstFrame") },
    ...(lastFrame ? [{ target: "video-last-frame" as const, label: t("sendTo.videoLastFrame") }] : []),
  ];

  const send = async (target: Target) => {
    setSending(target);
    try {
      if (target === "video-edit") await send_video_to_edit(item.path);
      else if (isVideo) await captureFrameAndRoute(item.previewUrl, item.name, frame, target);
      else await routeGalleryFile(item.path, target);
    } catch (error) {
      console.error("Failed to send media to workspace", error);
    } finally {
      setSending(null);
    }
  };

  return (
    <section data-slot="send-to-panel" className="flex flex-col gap-2">
      <h3 className="text-sm font-medium">{isVideo ? t("sendTo.videoLabel") : t("sendTo.label")}</h3>
      {isVideo && (
        <ToggleGroup
          type="single"
          variant="outline"
          size="sm"
          value={frame}
          onValueChange={(value) => value && setFrame(value as Frame)}
        >
          <ToggleGroupItem value="first">{t("sendTo.firstFrame")}</ToggleGroupItem>
          <ToggleGroupItem value="last">{t("sendTo.lastFrame")}</ToggleGroupItem>
        </ToggleGroup>
      )}
      {targets.map(({ target, label }) => (
        <Button
          key={target}
          variant="outline"
          size="sm"
          className="justify-start"
          disabled={sending !== null}
          data-send-target={target}
          onClick={() => void send(target)}
        >
          {sending === target && <Loader2 className="animate-spin" />}
          {label}
        </Button>
      ))}
    </section>
  );
}
