// The activity centre in the sidebar: a button with the number of jobs that want attention,
// and a sheet with a card per job of this and earlier runs.

import { Activity, Box, Film, Image as ImageIcon, Scissors, Sparkles, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle, SheetTrigger } from "@/components/ui/sheet";
import { useDirection } from "@/i18n";
import { cn } from "@/lib/utils";
import { type PricingModel, usePricingModels } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { is_active_status, useActivityStore } from "./activity-store";
import type { ActivityEntry, ActivityOperation } from "./job-records";
import { format_activity_elapsed } from "./progress-format";
import { INTERRUPTED_ERROR } from "./recovery";

const OPERATION_ICONS: Record<ActivityOperation, typeof ImageIcon> = {
  "image-generation": ImageIcon,
  "video-generation": Film,
  "video-edit": Scissors,
  "video-upscale": Sparkles,
  "3d-generation": Box,
};

// Running and recovering entries, plus every other entry not seen yet.
export function activity_badge_count(entries: readonly ActivityEntry[]): number {
  return entries.filter((e) => is_active_status(e.status) || !e.seen).length;
}

export function badge_text(count: number): string {
  return count > 9 ? "9+" : String(count);
}

function useTicker(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

// The interface's own label for a model id (the image models' table, which builds on this
// client and is linked in by the app), or null when it has none.
type OwnModelLabel = (models: readonly PricingModel[] | null, modelId: string) => string | null;
let ownModelLabel: OwnModelLabel | null = null;

export function link_activity_model_labels(label: OwnModelLabel | null): void {
  ownModelLabel = label;
}

// A card's model: the interface's own label, else the catalogue's name, else the id, so that
// a card shows a name before the catalogue has loaded.
export function activity_model_label(models: readonly PricingModel[] | null, modelId: string): string {
  return ownModelLabel?.(models, modelId) || models?.find((m) => m.id === modelId)?.displayName || modelId;
}

function useModelLabel(): (modelId: string) => string {
  const models = usePricingModels();
  return (modelId) => activity_model_label(models, modelId);
}

function ActivityCard({ entry, now, onOpened }: { entry: ActivityEntry; now: number; onOpened: () => void }) {
  const { t } = useTranslation();
  const label = useModelLabel();
  const dismiss = useActivityStore((s) => s.dismiss);
  const openGalleryAt = useNavigationStore((s) => s.openGalleryAt);
  const Icon = OPERATION_ICONS[entry.operation];
  const active = is_active_status(entry.status);
  const elapsed = (active ? now : entry.updatedAt) - entry.startedAt;
  const canOpen = entry.viewResult !== undefined || entry.resultPath !== undefined;
  const open = () => {
    if (entry.viewResult) entry.viewResult();
    else if (entry.resultPath) openGalleryAt(entry.resultPath);
    onOpened();
  };
  return (
    <li data-activity-card={entry.status} className="flex flex-col gap-1.5 rounded-lg border bg-card p-3">
      <div className="flex items-start gap-2">
        <Icon className="mt-0.5 size-4 shrink-0 text-muted-foreground" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">{t(`activityCenter.operations.${entry.operation}`)}</p>
          <p dir="auto" className="truncate text-xs text-muted-foreground">{label(entry.modelId)}</p>
        </div>
        {!active && (
          <Button variant="ghost" size="icon-xs" aria-label={t("activityCenter.dismiss")} title={t("activityCenter.dismiss")} onClick={() => dismiss(entry.id)}>
            <X />
          </Button>
        )}
      </div>
      <p className="flex items-center gap-2 text-xs">
        <span className={cn("font-medium", entry.status === "failed" && "text-destructive", entry.status === "completed" && "text-primary")}>
          {t(`activityCenter.status.${entry.status}`)}
        </span>
        <span className="tabular-nums text-muted-foreground" data-activity-elapsed>
          {format_activity_elapsed(elapsed, t)}
        </span>
      </p>
      {entry.error && (
        // A server's English error reads left to right inside a right-to-left card.
        <p dir="auto" className="line-clamp-3 text-xs text-destructive">
          {entry.error === INTERRUPTED_ERROR ? t("activityCenter.interrupted") : entry.error}
        </p>
      )}
      {entry.status === "completed" && entry.saveState && (
        <p className="text-xs text-muted-foreground">{t(`activityCenter.saveState.${entry.saveState}`)}</p>
      )}
      <div className="flex items-center justify-between gap-2">
        {canOpen ? (
          <Button variant="outline" size="xs" onClick={open}>
            {entry.status === "completed" ? t("activityCenter.openResult") : t("activityCenter.viewWorkspace")}
          </Button>
        ) : (
          <span />
        )}
        <span className="font-mono text-[10px] text-muted-foreground" title={entry.id}>
          {entry.id.slice(0, 8)}
        </span>
      </div>
    </li>
  );
}

export function ActivityCenter() {
  const { t } = useTranslation();
  const direction = useDirection();
  const entries = useActivityStore((s) => s.entries);
  const markAllSeen = useActivityStore((s) => s.markAllSeen);
  const clearFinished = useActivityStore((s) => s.clearFinished);
  const [open, setOpen] = useState(false);
  const anyActive = entries.some((e) => is_active_status(e.status));
  const now = useTicker(open && anyActive);
  const count = activity_badge_count(entries);
  const sorted = [...entries].sort((a, b) => b.updatedAt - a.updatedAt);
  const anyFinished = entries.some((e) => !is_active_status(e.status));

  const onOpenChange = (next: boolean) => {
    if (next) markAllSeen();
    setOpen(next);
  };

  return (
    <Sheet open={open} onOpenChange={onOpenChange}>
      <SheetTrigger asChild>
        <Button
          variant="outline"
          size="sm"
          data-activity-centre
          className="relative w-full justify-start group-data-[collapsible=icon]:size-8 group-data-[collapsible=icon]:justify-center group-data-[collapsible=icon]:p-0"
          title={t("activityCenter.title")}
        >
          <Activity />
          <span className="group-data-[collapsible=icon]:hidden">{t("activityCenter.title")}</span>
          {count > 0 && (
            <span
              data-activity-badge
              className="ms-auto rounded-full bg-primary px-1.5 text-[10px] font-semibold tabular-nums text-primary-foreground group-data-[collapsible=icon]:absolute group-data-[collapsible=icon]:-end-1 group-data-[collapsible=icon]:-top-1"
            >
              {badge_text(count)}
            </span>
          )}
        </Button>
      </SheetTrigger>
      <SheetContent side={direction === "rtl" ? "left" : "right"} className="flex flex-col gap-0">
        <SheetHeader>
          <SheetTitle>{t("activityCenter.title")}</SheetTitle>
          <SheetDescription>{t("activityCenter.description")}</SheetDescription>
        </SheetHeader>
        <div className="min-h-0 flex-1 overflow-y-auto px-4 pb-4">
          {sorted.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">{t("activityCenter.empty")}</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {sorted.map((entry) => (
                <ActivityCard key={entry.id} entry={entry} now={now} onOpened={() => setOpen(false)} />
              ))}
            </ul>
          )}
        </div>
        {anyFinished && (
          <div className="border-t p-3">
            <Button variant="ghost" size="sm" className="w-full" onClick={clearFinished}>
              {t("activityCenter.clearFinished")}
            </Button>
          </div>
        )}
      </SheetContent>
    </Sheet>
  );
}
