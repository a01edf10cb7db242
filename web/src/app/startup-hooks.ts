// The main window's start-up hooks, installed by App on every render in this order, so their
// effects start in this order. Each feature puts its hook at its place in the list:
//   1 useDocumentLanguage, 2 useThemeClass, 3 usePasteListener, 4 useCaptureCompletedListener,
//   5 useRegionCaptureHotkey, 6 useServerStatusPoll, 7 useModelCatalogRefresh,
//   8 useStatusHandshake, 9 useAccountRestore, 10 useDeepLinks, 11 useDefaultGalleryFolder,
//   12 useLegacyStoreCleanup, 13 useModelAvailabilityProbe("object-detect-fast.bin"),
//   14 the start-up geometry line.
// The webview status (15) comes last; App reads it itself because it decides what is drawn.

import { useCaptureCompletedListener, useRegionCaptureHotkey } from "@/capture";
import { useDocumentLanguage } from "@/i18n";
import { usePasteListener } from "@/paste";
import { useThemeClass } from "@/shell/theme";
import { useLegacyStoreCleanup } from "@/state/store-files";
import { useStartupGeometryLog } from "./startup-geometry";

export const MAIN_WINDOW_STARTUP_HOOKS: readonly (() => void)[] = [
  useDocumentLanguage,
  useThemeClass,
  usePasteListener,
  useCaptureCompletedListener,
  useRegionCaptureHotkey,
  useLegacyStoreCleanup,
  useStartupGeometryLog,
];
