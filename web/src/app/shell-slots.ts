// Places in the shell that other features fill with their own components: the account entry
// and the notices of the sidebar, and the two halves of the image generation layout. A place
// that no feature fills holds null and is left out of the screen. A feature sets its entry
// here.

import { type ComponentType, createContext, lazy } from "react";
import { ConnectionIndicator, SidebarAccountActions, SidebarAccountEntry } from "@/account";
import { UpdateCheckControls, UpdateIndicator } from "@/server-link";
import { ScreenshotMenu } from "@/capture";
import { ActivityCenter, RecoveredJobsNotice } from "@/generation";
import { ImageGenerationControls, ImagePresets, ImageViewer, useImageGenerating } from "@/image-generation";

// The video preset picker is a chunk of its own, loaded when a video view first shows it.
const VideoPresetPicker = lazy(() =>
  import("@/presets/video-preset-picker").then((module) => ({ default: module.VideoPresetPicker })),
);

export interface ShellSlots {
  // The account entry at the top of the sidebar (an `AccountEntry` with the account's status
  // and balance).
  accountEntry: ComponentType | null;
  // Whether an image is being generated (the image group's dot and tooltip).
  useImageGenerating: (() => boolean) | null;
  screenshotMenu: ComponentType | null;
  imagePresets: ComponentType | null;
  videoPresets: ComponentType<{ mode: "generate" | "edit" }> | null;
  activityCentre: ComponentType | null;
  getCredits: ComponentType | null;
  updateIndicator: ComponentType | null;
  recoveredJobsNotice: ComponentType | null;
  connectionStatus: ComponentType | null;
  imageViewer: ComponentType | null;
  generationControls: ComponentType | null;
  // The update check of the settings page's about card: its button and status line.
  aboutUpdateCheck: ComponentType | null;
}

export const SHELL_SLOTS: ShellSlots = {
  accountEntry: SidebarAccountEntry,
  useImageGenerating,
  screenshotMenu: ScreenshotMenu,
  imagePresets: ImagePresets,
  videoPresets: VideoPresetPicker,
  activityCentre: ActivityCenter,
  getCredits: SidebarAccountActions,
  updateIndicator: UpdateIndicator,
  recoveredJobsNotice: RecoveredJobsNotice,
  connectionStatus: ConnectionIndicator,
  imageViewer: ImageViewer,
  generationControls: ImageGenerationControls,
  aboutUpdateCheck: UpdateCheckControls,
};

export const ShellSlotsContext = createContext<ShellSlots>(SHELL_SLOTS);
