// The sidebar's screenshot entry: capture a chosen window (then crop it) or a region of the
// screen. Every finished capture waits in the pending-capture store for its destination.

import { AppWindow, Camera, Crop } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { type CaptureWindowInfo, capture_window, list_capture_windows } from "@/platform/commands";
import { CaptureCropDialog } from "./capture-crop-dialog";
import { openCaptureOverlay } from "./open-overlay";
import { usePendingCaptureStore } from "./pending-capture-store";
import { pngDataUrl } from "./png-data-url";

export function ScreenshotMenu() {
  const { t } = useTranslation();
  const [chooserOpen, setChooserOpen] = useState(false);
  const [windows, setWindows] = useState<CaptureWindowInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [cropUrl, setCropUrl] = useState<string | null>(null);

  const chooseWindow = async () => {
    setLoading(true);
    setChooserOpen(true);
    try {
      setWindows(await list_capture_windows());
    } catch {
      // The list of the last opening stays.
    } finally {
      setLoading(false);
    }
  };

  const capture = async (window: CaptureWindowInfo) => {
    setChooserOpen(false);
    try {
      setCropUrl(pngDataUrl(await capture_window({ windowId: window.id })));
    } catch {
      // The window went away or could not be read: nothing opens.
    }
  };

  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm" data-screenshot-menu className="w-full">
            <Camera />
            {t("screenshotCapture.screenshot")}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start">
          <DropdownMenuItem onSelect={() => void chooseWindow()}>
            <AppWindow />
            {t("screenshotCapture.captureWindow")}
          </DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void openCaptureOverlay().catch(() => undefined)}>
            <Crop />
            {t("screenshotCapture.captureRegion")}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <Dialog open={chooserOpen} onOpenChange={setChooserOpen}>
        <DialogContent data-slot="window-chooser">
          <DialogHeader>
            <DialogTitle>{t("screenshotCapture.chooseWindow")}</DialogTitle>
          </DialogHeader>
          <div className="flex max-h-80 flex-col gap-1 overflow-y-auto">
            {loading && <p className="text-sm text-muted-foreground">{t("screenshotCapture.loadingWindows")}</p>}
            {!loading && windows.length === 0 && <p className="text-sm text-muted-foreground">{t("screenshotCapture.noWindowsFound")}</p>}
            {windows.map((window) => (
              <button
                key={window.id}
                type="button"
                data-capture-window={window.id}
                onClick={() => void capture(window)}
                className="flex min-w-0 flex-col items-start rounded-md px-2 py-1.5 text-start hover:bg-muted"
              >
                <span className="w-full truncate text-sm">{window.title}</span>
                <span className="w-full truncate text-xs text-muted-foreground">{window.app_name}</span>
              </button>
            ))}
          </div>
        </DialogContent>
      </Dialog>
      <CaptureCropDialog
        imageDataUrl={cropUrl}
        onConfirm={(dataUrl) => {
          setCropUrl(null);
          usePendingCaptureStore.getState().setPendingCapture(dataUrl);
        }}
        onCancel={() => setCropUrl(null)}
      />
    </>
  );
}
