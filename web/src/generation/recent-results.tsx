// The strip of the five newest gallery images under a generation view's viewer. Choosing one
// hands it to the view as a file (for example as the next base image).

import { ChevronDown, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { assetUrl } from "@/platform/asset";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { useActivityStore } from "./activity-store";
import { type RecentImage, file_from_path, list_recent_images } from "./recent-images";

export const RECENT_RESULTS_COUNT = 5;

export interface RecentResultsProps {
  onUse: (file: File) => void | Promise<void>;
  disabled?: boolean;
}

function Thumbnail({ image, busy, disabled, onUse }: { image: RecentImage; busy: boolean; disabled: boolean; onUse: () => void }) {
  const { t } = useTranslation();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    assetUrl(image.path).then(
      (found) => live && setUrl(found),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [image.path]);
  return (
    <button
      type="button"
      data-recent-result={image.name}
      title={t("recentResults.use", { name: image.name })}
      disabled={disabled}
      onClick={onUse}
      className="group flex w-20 shrink-0 flex-col items-center gap-1 rounded-md border p-1 text-xs disabled:opacity-50"
    >
      <span className="bg-muted flex size-16 items-center justify-center overflow-hidden rounded">
        {url && <img src={url} alt="" loading="lazy" className="size-full object-cover" />}
      </span>
      <span>{busy ? t("recentResults.loading") : t("recentResults.useShort")}</span>
    </button>
  );
}

export function RecentResults({ onUse, disabled = false }: RecentResultsProps) {
  const { t } = useTranslation();
  const folder = useSettingsStore((s) => s.galleryFolder);
  const open = useSettingsStore((s) => s.recentResultsOpen);
  const setOpen = useSettingsStore((s) => s.setRecentResultsOpen);
  const newestActivity = useActivityStore((s) => s.entries.reduce((latest, entry) => Math.max(latest, entry.updatedAt), 0));
  const [images, setImages] = useState<RecentImage[]>([]);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);

  // Loads may overlap (a save lands while the strip is refreshing): only the latest one's
  // answer is shown.
  const latestLoad = useRef(0);
  const load = useCallback(async () => {
    const ticket = ++latestLoad.current;
    if (!folder) {
      setImages([]);
      return;
    }
    setLoading(true);
    let listed: RecentImage[];
    try {
      listed = await list_recent_images(folder, RECENT_RESULTS_COUNT);
    } catch {
      listed = [];
    }
    if (ticket !== latestLoad.current) return;
    setImages(listed);
    setLoading(false);
  }, [folder]);

  useEffect(() => {
    if (open) void load();
  }, [open, load, newestActivity]);

  const use = async (image: RecentImage) => {
    setBusy(image.path);
    try {
      await onUse(await file_from_path(image.path, image.name));
    } finally {
      setBusy(null);
    }
  };

  let body = null;
  if (!folder) {
    body = (
      <div className="flex items-center gap-2 text-sm text-muted-foreground">
        <span>{t("recentResults.noGallery")}</span>
        <Button variant="link" size="sm" onClick={() => useNavigationStore.getState().setActiveView("settings")}>
          {t("recentResults.openSettings")}
        </Button>
      </div>
    );
  } else if (loading && images.length === 0) {
    body = <RefreshCw aria-hidden className="size-4 animate-spin text-muted-foreground" />;
  } else if (images.length === 0) {
    body = <p className="text-sm text-muted-foreground">{t("recentResults.empty")}</p>;
  } else {
    body = (
      <div className="flex gap-2 overflow-x-auto pb-1">
        {images.map((image) => (
          <Thumbnail
            key={image.path}
            image={image}
            busy={busy === image.path}
            disabled={disabled || busy !== null}
            onUse={() => void use(image).catch(() => undefined)}
          />
        ))}
      </div>
    );
  }

  return (
    <section data-slot="recent-results" aria-label={t("recentResults.title")} className="border-primary/60 mt-2 border-t pt-2">
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="sm" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span>{t("recentResults.title")}</span>
          <ChevronDown aria-hidden className={cn("size-4 transition-transform", open && "rotate-180")} />
        </Button>
        {images.length > 0 && (
          <span className="text-xs text-muted-foreground">
            {images.length}/{RECENT_RESULTS_COUNT}
          </span>
        )}
        {open && folder && (
          <Button variant="ghost" size="icon" className="ms-auto size-7" aria-label={t("recentResults.refresh")} onClick={() => void load()}>
            <RefreshCw aria-hidden className={cn("size-4", loading && "animate-spin")} />
          </Button>
        )}
      </div>
      {open && <div className="pt-2">{body}</div>}
    </section>
  );
}
