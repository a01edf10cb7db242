// The main window's start-up hooks, installed by App on every render in the order of the list,
// so their effects start in that order: the document's language and direction, the theme, the
// paste listener, the capture-completion listener, the region-capture hotkey, the API
// server's status poll, the pricing catalogue refresh, the status handshake (announcements,
// app lock, updates), the account restore, the activation links, the seeding of the default
// gallery folder, the clean-up of legacy store
// keys, the settling of generation jobs an earlier run left running, the probe of the fast
// object detector's model file and the start-up geometry line. A
// feature adds its hook to this list. The webview status comes last; App reads it itself
// because it decides what is drawn.

import { useAccountRestore, useDeepLinks } from "@/account";
import { useCaptureCompletedListener, useRegionCaptureHotkey } from "@/capture";
import { useDefaultGalleryFolder } from "@/gallery";
import { useInterruptedJobsFixup } from "@/generation";
import { useDocumentLanguage } from "@/i18n";
import { useFastObjectDetectorProbe } from "@/local-ai";
import { usePasteListener } from "@/paste";
import { useModelCatalogRefresh } from "@/pricing";
import { useServerStatusPoll, useStatusHandshake } from "@/server-link";
import { useThemeClass } from "@/shell/theme";
import { useLegacyStoreCleanup } from "@/state/store-files";
import { link_model_names } from "./model-names";
import { link_job_recovery_savers } from "./recovery-savers";
import { link_route_receivers } from "./route-receivers";
import { useStartupGeometryLog } from "./startup-geometry";

link_model_names();
link_job_recovery_savers();
link_route_receivers();

export const MAIN_WINDOW_STARTUP_HOOKS: readonly (() => void)[] = [
  useDocumentLanguage,
  useThemeClass,
  usePasteListener,
  useCaptureCompletedListener,
  useRegionCaptureHotkey,
  useServerStatusPoll,
  useModelCatalogRefresh,
  useStatusHandshake,
  useAccountRestore,
  useDeepLinks,
  useDefaultGalleryFolder,
  useLegacyStoreCleanup,
  useInterruptedJobsFixup,
  useFastObjectDetectorProbe,
  useStartupGeometryLog,
];
