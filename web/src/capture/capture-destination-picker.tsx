// Where a finished capture goes: the base image of the image generation view or one of its
// reference categories. The picker is open exactly while a capture waits; it hands the image
// over and closes without waiting for the destination to prepare it.

import { ImageIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { REFERENCE_CATEGORIES, type ReferenceCategoryId, useImageGenerationStore, useImageWorkspaceStore } from "@/image-generation";
import { dataUrlToFile } from "./data-url-file";
import { usePendingCaptureStore } from "./pending-capture-store";

const SCREENSHOT_NAME = "screenshot.png";

export function CaptureDestinationPicker() {
  const { t } = useTranslation();
  const pending = usePendingCaptureStore((s) => s.pendingCaptureDataUrl);
  const clear = () => usePendingCaptureStore.getState().setPendingCapture(null);

  const send = (deliver: (file: File) => unknown) => {
    if (pending === null) return;
    let file: File;
    try {
      file = dataUrlToFile(pending, SCREENSHOT_NAME);
    } catch (error) {
      console.error("Failed to read the capture", error);
      return;
    }
    void deliver(file);
    clear();
  };

  return (
    <Dialog open={pending !== null} onOpenChange={(open) => !open && clear()}>
      <DialogContent data-slot="capture-destination-picker" className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>{t("captureDestinationPicker.title")}</DialogTitle>
          <DialogDescription>{t("captureDestinationPicker.description")}</DialogDescription>
        </DialogHeader>
        {pending && <img src={pending} alt={t("captureDestinationPicker.capturedScreenshotAlt")} className="max-h-48 w-full object-contain" />}
        <div className="grid grid-cols-2 gap-2">
          <Button
            variant="outline"
            className="col-span-2"
            data-destination="base"
            onClick={() => send((file) => useImageWorkspaceStore.getState().setOriginalImage(file))}
          >
            <ImageIcon />
            {t("captureDestinationPicker.basePrimaryImage")}
          </Button>
          {REFERENCE_CATEGORIES.map(({ id, icon: Icon }) => (
            <Button
              key={id}
              variant="outline"
              data-destination={id}
              onClick={() => send((file) => useImageGenerationStore.getState().addReferenceImages(id as ReferenceCategoryId, [file]))}
            >
              <Icon />
              {t(`referenceCategories.${id}.label`)}
            </Button>
          ))}
        </div>
      </DialogContent>
    </Dialog>
  );
}
