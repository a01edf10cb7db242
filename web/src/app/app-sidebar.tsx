// The main window's navigation: the account entry, the three tool groups, the 3D viewer, the
// gallery and the settings, then the screenshot menu, the presets of the current view and
// the footer. It sits at the start edge of the reading direction and collapses to icons.

import {
  AudioLines,
  Box,
  ChevronDown,
  ChevronRight,
  Clapperboard,
  Image,
  Images,
  type LucideIcon,
  Settings,
} from "lucide-react";
import { type ComponentType, type RefObject, Suspense, useContext, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Collapsible, CollapsibleContent } from "@/components/ui/collapsible";
import { useDocumentDirection } from "@/components/ui/direction";
import {
  Sidebar,
  SidebarContent,
  SidebarFooter,
  SidebarGroup,
  SidebarGroupLabel,
  SidebarHeader,
  SidebarMenu,
  SidebarMenuAction,
  SidebarMenuButton,
  SidebarMenuItem,
  SidebarMenuSub,
  SidebarMenuSubButton,
  SidebarMenuSubItem,
  SidebarSeparator,
  SidebarTrigger,
} from "@/components/ui/sidebar";
import { useVideoStrings } from "@/i18n";
import { cn } from "@/lib/utils";
import { LogoMark, LogoWordmark } from "@/shell/logo";
import { SidebarLinks } from "@/shell/sidebar-links";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { type ToolCategoryId, type ToolDefinition, type VisibleTools, isToolOffered, toolsByCategory } from "@/state/tool-registry";
import { ResetWorkspaceButton } from "./reset-workspace-button";
import { ShellSlotsContext } from "./shell-slots";
import { useHasView } from "./views";

interface ToolGroup {
  category: ToolCategoryId;
  // The view a click on the group opens.
  entry: ViewId;
  textKey: string;
  icon: LucideIcon;
  // Audio tools are real buttons; image and video tools are link elements.
  subButton: "link" | "button";
}

const TOOL_GROUPS: readonly ToolGroup[] = [
  { category: "image", entry: "generate", textKey: "appSidebar.image", icon: Image, subButton: "link" },
  { category: "video", entry: "video-generate", textKey: "appSidebar.video", icon: Clapperboard, subButton: "link" },
  { category: "audio", entry: "audio-speech", textKey: "appSidebar.audio", icon: AudioLines, subButton: "button" },
];

const PLACE_ENTRIES: readonly { view: ViewId; textKey: string; icon: LucideIcon }[] = [
  { view: "3d", textKey: "threeD.title", icon: Box },
  { view: "gallery", textKey: "appSidebar.gallery", icon: Images },
  { view: "settings", textKey: "appSidebar.settings", icon: Settings },
];

const VIEWS_WITHOUT_PRESETS: readonly ViewId[] = [
  ...toolsByCategory("audio").map((t) => t.id),
  "3d",
  "video-upscale",
];

const VIDEO_PRESET_VIEWS: readonly ViewId[] = ["video-generate", "video-edit"];

const notGenerating = () => false;

const dotClass = "size-2 rounded-full bg-brand";

function ToolSubButton({ tool, style, active, onSelect }: {
  tool: ToolDefinition;
  style: ToolGroup["subButton"];
  active: boolean;
  onSelect: () => void;
}) {
  const { t } = useTranslation();
  const Icon = tool.icon;
  const content = (
    <>
      <Icon />
      <span>{t(`tools.${tool.id}.label`, { defaultValue: tool.label })}</span>
    </>
  );
  if (style === "button") {
    return (
      <SidebarMenuSubButton asChild isActive={active}>
        <button type="button" onClick={onSelect}>
          {content}
        </button>
      </SidebarMenuSubButton>
    );
  }
  return (
    <SidebarMenuSubButton isActive={active} onClick={onSelect}>
      {content}
    </SidebarMenuSubButton>
  );
}

// The view a group's button opens: its entry view, else (while the program has no entry view
// for it) the first of its offered tools that has one; null when the group has nothing to open.
function groupTarget(group: ToolGroup, hasView: (view: ViewId) => boolean, visibleTools: VisibleTools) {
  if (hasView(group.entry)) return group.entry;
  return toolsByCategory(group.category).find((tool) => isToolOffered(tool, visibleTools) && hasView(tool.id))?.id ?? null;
}

function ToolGroupItem({ group, unfolded, onFold }: { group: ToolGroup; unfolded: boolean; onFold: () => void }) {
  const { t } = useTranslation();
  const slots = useContext(ShellSlotsContext);
  const hasView = useHasView();
  const activeView = useNavigationStore((s) => s.activeView);
  const setActiveView = useNavigationStore((s) => s.setActiveView);
  const videoResultUnseen = useNavigationStore((s) => s.videoResultUnseen);
  const visibleTools = useSettingsStore((s) => s.visibleTools);
  const useImageGenerating = slots.useImageGenerating ?? notGenerating;
  const generating = useImageGenerating() && group.category === "image";

  const tools = toolsByCategory(group.category);
  const offered = tools.filter((tool) => isToolOffered(tool, visibleTools) && hasView(tool.id));
  const Icon = group.icon;
  const text = t(group.textKey);
  return (
    <SidebarMenuItem>
      <SidebarMenuButton
        tooltip={generating ? t("appSidebar.imageGenerating") : text}
        isActive={tools.some((tool) => tool.id === activeView)}
        onClick={() => setActiveView(groupTarget(group, hasView, visibleTools) ?? group.entry)}
      >
        <span className="relative shrink-0">
          <Icon className="size-4" />
          {generating && <span data-generating-dot className={cn("absolute -top-0.5 -end-0.5 animate-pulse", dotClass)} />}
        </span>
        <span>{text}</span>
      </SidebarMenuButton>
      {group.category === "video" && videoResultUnseen && (
        <span role="img" aria-label={t("appSidebar.videoReady")} className={cn("absolute top-3 end-8", dotClass)} />
      )}
      <SidebarMenuAction aria-label={text} aria-expanded={unfolded} onClick={onFold}>
        {unfolded ? <ChevronDown /> : <ChevronRight />}
      </SidebarMenuAction>
      <Collapsible open={unfolded}>
        <CollapsibleContent>
          <SidebarMenuSub>
            {offered.map((tool) => (
              <SidebarMenuSubItem key={tool.id}>
                <ToolSubButton
                  tool={tool}
                  style={group.subButton}
                  active={activeView === tool.id}
                  onSelect={() => setActiveView(tool.id)}
                />
              </SidebarMenuSubItem>
            ))}
          </SidebarMenuSub>
        </CollapsibleContent>
      </Collapsible>
    </SidebarMenuItem>
  );
}

function PresetsGroup() {
  const { t } = useTranslation();
  const { imagePresets: ImagePresets, videoPresets: VideoPresets } = useContext(ShellSlotsContext);
  const activeView = useNavigationStore((s) => s.activeView);
  const video = VIDEO_PRESET_VIEWS.includes(activeView);
  // The video picker's labels are video texts: it waits for them, as the video views do.
  const videoTextsReady = useVideoStrings(video);
  if (VIEWS_WITHOUT_PRESETS.includes(activeView)) return null;
  if (video ? !VideoPresets : !ImagePresets) return null;
  return (
    <SidebarGroup data-sidebar-presets className="group-data-[collapsible=icon]:hidden">
      <SidebarGroupLabel>{t("appSidebar.presets")}</SidebarGroupLabel>
      <div className="px-1 pb-1">
        {video && VideoPresets ? (
          videoTextsReady && (
            <Suspense fallback={null}>
              <VideoPresets mode={activeView === "video-edit" ? "edit" : "generate"} />
            </Suspense>
          )
        ) : (
          ImagePresets && <ImagePresets />
        )}
      </div>
    </SidebarGroup>
  );
}

// Keeps the active entry inside the scrolling part of the sidebar: after a move to another
// view, when a group unfolds or folds, and when the window's height changes.
function useActiveEntryInView(content: RefObject<HTMLDivElement | null>, activeView: ViewId) {
  useEffect(() => {
    const area = content.current;
    if (!area) return;
    const reveal = () => {
      const marked = area.querySelectorAll<HTMLElement>('[data-active="true"]');
      // A tool's own entry, when its group is unfolded, is more precise than the group's.
      const entry = [...marked].reverse().find((element) => element.getClientRects().length > 0);
      if (!entry) return;
      const box = area.getBoundingClientRect();
      const spot = entry.getBoundingClientRect();
      if (spot.top < box.top) area.scrollTop -= box.top - spot.top;
      else if (spot.bottom > box.bottom) area.scrollTop += Math.min(spot.bottom - box.bottom, spot.top - box.top);
    };
    reveal();
    const observer = new ResizeObserver(reveal);
    observer.observe(area);
    for (const child of area.children) observer.observe(child);
    return () => observer.disconnect();
  }, [content, activeView]);
}

function Present({ component: Component }: { component: ComponentType | null }) {
  return Component ? <Component /> : null;
}

export function AppSidebar() {
  const { t } = useTranslation();
  const slots = useContext(ShellSlotsContext);
  const hasView = useHasView();
  const direction = useDocumentDirection();
  const activeView = useNavigationStore((s) => s.activeView);
  const setActiveView = useNavigationStore((s) => s.setActiveView);
  const visibleTools = useSettingsStore((s) => s.visibleTools);
  const [unfolded, setUnfolded] = useState<Record<ToolCategoryId, boolean>>({
    image: false,
    video: false,
    audio: false,
  });
  const AccountEntry = slots.accountEntry;
  const content = useRef<HTMLDivElement | null>(null);
  useActiveEntryInView(content, activeView);

  return (
    <Sidebar collapsible="icon" side={direction === "rtl" ? "right" : "left"}>
      <SidebarHeader className="p-3">
        <div className="flex items-center justify-between gap-2 group-data-[collapsible=icon]:flex-col group-data-[collapsible=icon]:justify-center">
          <LogoWordmark className="h-10 w-auto group-data-[collapsible=icon]:hidden" />
          <LogoMark className="hidden size-7 group-data-[collapsible=icon]:block" />
          <SidebarTrigger />
        </div>
      </SidebarHeader>
      <SidebarContent ref={content}>
        {AccountEntry && (
          <>
            <SidebarGroup>
              <SidebarMenu>
                <AccountEntry />
              </SidebarMenu>
            </SidebarGroup>
            <SidebarSeparator />
          </>
        )}
        <SidebarGroup>
          <SidebarMenu>
            {TOOL_GROUPS.filter((group) => groupTarget(group, hasView, visibleTools) !== null).map((group) => (
              <ToolGroupItem
                key={group.category}
                group={group}
                unfolded={unfolded[group.category]}
                onFold={() => setUnfolded((u) => ({ ...u, [group.category]: !u[group.category] }))}
              />
            ))}
            {PLACE_ENTRIES.filter((entry) => hasView(entry.view)).map(({ view, textKey, icon: Icon }) => (
              <SidebarMenuItem key={view}>
                <SidebarMenuButton tooltip={t(textKey)} isActive={activeView === view} onClick={() => setActiveView(view)}>
                  <Icon />
                  <span>{t(textKey)}</span>
                </SidebarMenuButton>
              </SidebarMenuItem>
            ))}
          </SidebarMenu>
        </SidebarGroup>
        {slots.screenshotMenu && (
          <SidebarGroup className="px-1 group-data-[collapsible=icon]:hidden">
            <Present component={slots.screenshotMenu} />
          </SidebarGroup>
        )}
        <PresetsGroup />
      </SidebarContent>
      {/* The edge shows where the scrolling entries end above the footer. */}
      <SidebarFooter className="border-t border-sidebar-border p-3 group-data-[collapsible=icon]:items-center group-data-[collapsible=icon]:px-2">
        <div data-sidebar-account-actions className="flex w-full flex-col gap-2 group-data-[collapsible=icon]:items-center">
          <Present component={slots.activityCentre} />
          <div className="flex flex-col gap-2 group-data-[collapsible=icon]:hidden">
            <ResetWorkspaceButton />
            <Present component={slots.getCredits} />
          </div>
        </div>
        {/* Stays mounted while collapsed: the notices do background work of their own. */}
        <div data-sidebar-notices className="flex flex-col gap-2 group-data-[collapsible=icon]:hidden">
          <Present component={slots.updateIndicator} />
          <Present component={slots.recoveredJobsNotice} />
          <div className="border-t border-border/60 pt-2">
            <SidebarLinks />
          </div>
          {slots.connectionStatus && (
            <div className="border-t border-border/60 pt-2">
              <Present component={slots.connectionStatus} />
            </div>
          )}
        </div>
      </SidebarFooter>
    </Sidebar>
  );
}
