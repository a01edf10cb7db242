import { ConfirmReplaceDialog } from "@/account";
import { CaptureDestinationPicker } from "@/capture";
import { CloudSeamContext } from "@/local-ai";
import { VideoPresetStoresContext } from "@/presets";
import { CompletionNotifications, Lightbox } from "@/notifications";
import { AnnouncementDialog, AppLockOverlay } from "@/server-link";
import { KeptRecordsNotice } from "@/shell/kept-records-notice";
import { WebviewTooOldScreen, useWebviewStatus } from "@/shell/webview-status";
import { VIDEO_PRESET_STORES } from "@/video-generation";
import { AppSidebar } from "./app-sidebar";
import { CLOUD_SEAM } from "./cloud-seam";
import { AppLayout } from "./layout";
import { MAIN_WINDOW_STARTUP_HOOKS } from "./startup-hooks";
import { ActiveView } from "./views";

// Root of the main window. Every start-up hook runs whatever the webview status: the gate
// only changes what is drawn.
export function App() {
  // eslint-disable-next-line react-hooks/rules-of-hooks -- a constant list: the same hooks run in the same order at every render
  for (const useStartupHook of MAIN_WINDOW_STARTUP_HOOKS) useStartupHook();
  const webviewStatus = useWebviewStatus();
  if (webviewStatus && !webviewStatus.supported) return <WebviewTooOldScreen status={webviewStatus} />;
  return (
    <CloudSeamContext.Provider value={CLOUD_SEAM}>
      <VideoPresetStoresContext.Provider value={VIDEO_PRESET_STORES}>
        <AppLayout sidebar={<AppSidebar />} view={<ActiveView />} overlays={MAIN_WINDOW_OVERLAYS} />
      </VideoPresetStoresContext.Provider>
    </CloudSeamContext.Provider>
  );
}

// Later overlays draw above earlier ones where they overlap. The app lock comes last, above
// everything: while an update is required nothing else may be used, so no dialog, lightbox
// or announcement may open over it (the lock also makes the rest of the page inert).
const MAIN_WINDOW_OVERLAYS = [
  <CaptureDestinationPicker key="capture-destination-picker" />,
  <CompletionNotifications key="completion-notifications" />,
  <KeptRecordsNotice key="kept-records" />,
  <Lightbox key="lightbox" />,
  <ConfirmReplaceDialog key="confirm-replace" />,
  <AnnouncementDialog key="announcement" />,
  <AppLockOverlay key="app-lock" />,
];
