// "Send image to": the version (with or without the markings) and the destinations, in three
// groups. Choosing one renders that version to a PNG file and hands it over.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { useVideoStrings } from "@/i18n";
import { useVideoEditStore } from "@/media";
import { usePricingCatalogStore } from "@/pricing";
import { useVideoGenerationStore } from "@/video-generation";
import { type EditOperation, without_markups } from "./operations";
import { type RenderSource, load_marker_font, render_to_png } from "./render";
import { type SendDestination, current_destination_lists, hand_over } from "./send";

export type SendVersion = "clean" | "annotated";

export interface SendImageDialogProps {
  source: RenderSource;
  operations: readonly EditOperation[];
  onClose: () => void;
  onBusy: (busy: boolean) => void;
  onFailed: () => void;
  onSent: () => void;
}

export function SendImageDialog({ source, operations, onClose, onBusy, onFailed, onSent }: SendImageDialogProps) {
  const { t } = useTranslation();
  const { t: tVideo } = useTranslation("video");
  // The video categories' names live in the video texts, loaded on first use.
  useVideoStrings();
  const [version, setVersion] = useState<SendVersion>("annotated");
  const [busy, setBusy] = useState(false);
  // The lists follow the selected video models and the catalogue they are read from.
  useVideoGenerationStore((s) => s.modelId);
  useVideoEditStore((s) => s.modelId);
  usePricingCatalogStore((s) => s.models);
  const lists = current_destination_lists();

  const send = async (destination: SendDestination) => {
    if (busy) return;
    setBusy(true);
    onBusy(true);
    try {
      const chosen = version === "clean" ? without_markups(operations) : [...operations];
      if (chosen.some((op) => op.type === "step")) await load_marker_font();
      const file = await render_to_png(source, chosen, `korvane-${version}-edit-${Date.now()}.png`);
      await hand_over(destination, file);
      onSent();
      onClose();
    } catch (error) {
      console.error("Failed to send workbench image to workspace", error);
      onFailed();
    } finally {
      setBusy(false);
      onBusy(false);
    }
  };

  const destinationButton = (label: string, destination: SendDestination, key: string) => (
    <Button key={key} size="sm" variant="outline" disabled={busy} data-destination={key} onClick={() => void send(destination)}>
      {label}
    </Button>
  );

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent data-slot="workbench-send-dialog" className="max-w-lg">
        <DialogHeader>
          <DialogTitle>{t("imageWorkbench.sendDialogTitle")}</DialogTitle>
          <DialogDescription>{t("imageWorkbench.sendDialogDescription")}</DialogDescription>
        </DialogHeader>
        <ToggleGroup
          type="single"
          variant="outline"
          spacing={0}
          value={version}
          onValueChange={(value) => value && setVersion(value as SendVersion)}
        >
          {(["clean", "annotated"] as const).map((value) => (
            <ToggleGroupItem
              key={value}
              value={value}
              title={t(value === "clean" ? "imageWorkbench.sendClean" : "imageWorkbench.sendAnnotated")}
              className="data-[state=on]:bg-primary data-[state=on]:text-primary-foreground"
            >
              {t(value === "clean" ? "imageWorkbench.cleanImage" : "imageWorkbench.markedImage")}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
        <section data-group="image-generation" className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">{t("imageWorkbench.imageGeneration")}</h3>
          <div className="flex flex-wrap gap-2">{destinationButton(t("imageWorkbench.asBaseImage"), { kind: "base-image" }, "base-image")}</div>
          <p className="text-xs text-muted-foreground">{t("imageWorkbench.asReference")}</p>
          <div className="flex flex-wrap gap-2">
            {lists.imageReferences.map((category) =>
              destinationButton(t(`referenceCategories.${category}.label`), { kind: "image-reference", category }, `image-${category}`),
            )}
          </div>
        </section>
        <section data-group="video-generation" className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">{t("imageWorkbench.videoGeneration")}</h3>
          <div className="flex flex-wrap gap-2">{destinationButton(t("imageWorkbench.asFirstFrame"), { kind: "first-frame" }, "first-frame")}</div>
          {lists.videoReferences.length > 0 && (
            <>
              <p className="text-xs text-muted-foreground">{t("imageWorkbench.asReference")}</p>
              <div className="flex flex-wrap gap-2">
                {lists.videoReferences.map((category) =>
                  destinationButton(tVideo(`videoReferences.${category}.label`), { kind: "video-reference", category }, `video-${category}`),
                )}
              </div>
            </>
          )}
        </section>
        <section data-group="video-edit" className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">{t("imageWorkbench.videoEdit")}</h3>
          <p className="text-xs text-muted-foreground">{t("imageWorkbench.videoEditImageNote")}</p>
          {lists.videoEditReferences.length > 0 && (
            <div className="flex flex-wrap gap-2">
              {lists.videoEditReferences.map((category) =>
                destinationButton(tVideo(`videoReferences.${category}.label`), { kind: "video-edit-reference", category }, `edit-${category}`),
              )}
            </div>
          )}
        </section>
      </DialogContent>
    </Dialog>
  );
}
