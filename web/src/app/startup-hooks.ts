// The main window's start-up hooks, installed by App on every render in the order of the list,
// so their effects start in that order: the document's language and direction, the theme, the
// paste listener, the capture-completion listener, the region-capture hotkey, the API
// server's status poll, the status handshake (announcements, app lock, updates), the account
// restore, the activation links, the clean-up of legacy store keys, the probe of the fast
// object detector's model file and the start-up geometry line. A feature adds its hook to
// this list. The webview status comes last; App reads it itself because it decides what is
// drawn.

import { useAccountRestore, useDeepLinks } from "@/account";
import { useCaptureCompletedListener, useRegionCaptureHotkey } from "@/capture";
import { useDocumentLanguage } from "@/i18n";
import { useFastObjectDetectorProbe } from "@/local-ai";
import { usePasteListener } from "@/paste";
import { useServerStatusPoll, useStatusHandshake } from "@/server-link";
import { useThemeClass } from "@/shell/theme";
import { useLegacyStoreCleanup } from "@/state/store-files";
import { useStartupGeometryLog } from "./startup-geometry";

export const MAIN_WINDOW_STARTUP_HOOKS: readonly (() => void)[] = [
  useDocumentLanguage,
  useThemeClass,
  usePasteListener,
  useCaptureCompletedListener,
  useRegionCaptureHotkey,
  useServerStatusPoll,
  useStatusHandshake,
  useAccountRestore,
  useDeepLinks,
  useLegacyStoreCleanup,
  useFastObjectDetectorProbe,
  useStartupGeometryLog,
];
