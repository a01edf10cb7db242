// The gallery: everything the program has made, the gallery folder's images, videos and audio
// bundles and the 3D library's models, in one grid with a preview and a metadata panel.

import { Box, Check, FileAudio, Film, Image as ImageIcon, LayoutGrid, Loader2, RefreshCw, Trash2 } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { GALLERY_CHANGED_EVENT, is_video_frame_metadata, read_image_generation_metadata, read_video_generation_metadata } from "@/generation";
import { useVideoStrings } from "@/i18n";
import { SingleImageView } from "@/local-ai";
import { cn } from "@/lib/utils";
import { FrameExport, VideoViewport } from "@/media";
import { MODEL_LIBRARY_CHANGED_EVENT, list_library_models } from "@/models-3d";
import { useNavigationStore } from "@/state/navigation-store";
import { type GallerySortOrder, type GalleryThumbnailSize, useSettingsStore } from "@/state/settings-store";
import { AudioBundlePanel } from "./audio-bundle-panel";
import { delete_gallery_item } from "./gallery-delete";
import {
  GALLERY_FILTERS,
  type GalleryFilter,
  type GalleryItem,
  filter_gallery_items,
  item_key,
  library_item,
  list_gallery_folder,
  next_selection,
  sort_gallery_items,
} from "./gallery-items";
import { note_grid_scrolled } from "./clip-start-gate";
import { GalleryTile } from "./gallery-tile";
import { renderPassLines, useModelLabel, useNewestActivityUpdate } from "./links";
import { type ShownMetadata, metadata_rows } from "./metadata-rows";
import { ModelPreview, open_library_model_in_3d } from "./model-preview";
import { SendToPanel } from "./send-to-panel";
import { TrimBar } from "./trim-bar";
import { VirtualGrid, grid_window, useScrollBox } from "./virtual-grid";

const FILTER_ICONS: Record<GalleryFilter, typeof Box> = {
  all: LayoutGrid,
  image: ImageIcon,
  video: Film,
  audio: FileAudio,
  "3d": Box,
};
const SORT_ORDERS: readonly { order: GallerySortOrder; key: string }[] = [
  { order: "newest", key: "galleryView.sortNewest" },
  { order: "oldest", key: "galleryView.sortOldest" },
  { order: "name", key: "galleryView.sortName" },
];
const THUMBNAIL_SIZES: readonly GalleryThumbnailSize[] = ["small", "medium", "large"];
const GRID_COLUMNS: Record<GalleryThumbnailSize, { count: number; className: string }> = {
  small: { count: 3, className: "grid-cols-3" },
  medium: { count: 2, className: "grid-cols-2" },
  large: { count: 1, className: "grid-cols-1" },
};

type Size = { width: number; height: number };

// Loads of the grid: every call starts a new load, and only the newest one's answer is shown.
function useGalleryItems(folder: string | null, loadFailedText: string) {
  const [items, setItems] = useState<GalleryItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const counter = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++counter.current;
    setLoading(true);
    setError(null);
    const [files, models] = await Promise.allSettled([
      folder ? list_gallery_folder(folder) : Promise.resolve([]),
      list_library_models(),
    ]);
    if (ticket !== counter.current) return;
    setItems([
      ...(files.status === "fulfilled" ? files.value : []),
      ...(models.status === "fulfilled" ? models.value.map(library_item) : []),
    ]);
    const failures = [files, models].filter((result) => result.status === "rejected");
    if (failures.length > 0) {
      setError(loadFailedText);
      for (const failure of failures) console.error("Failed to load gallery folder", failure.reason);
    }
    setLoading(false);
  }, [folder, loadFailedText]);

  return { items, setItems, loading, error, load };
}

// Every trigger that reloads the grid: first display and folder changes (through `load`),
// the newest activity, focus, the page becoming visible and the two change events.
function useReloadTriggers(load: () => Promise<void>) {
  const newestActivity = useNewestActivityUpdate();
  const latest = useRef(load);
  latest.current = load;
  useEffect(() => {
    void load();
  }, [load, newestActivity]);
  useEffect(() => {
    const reload = () => void latest.current();
    const onVisible = () => {
      if (document.visibilityState === "visible") reload();
    };
    window.addEventListener("focus", reload);
    window.addEventListener(GALLERY_CHANGED_EVENT, reload);
    window.addEventListener(MODEL_LIBRARY_CHANGED_EVENT, reload);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", reload);
      window.removeEventListener(GALLERY_CHANGED_EVENT, reload);
      window.removeEventListener(MODEL_LIBRARY_CHANGED_EVENT, reload);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

// The generation record of the selected file; an answer for an earlier selection is dropped.
function useSelectedMetadata(item: GalleryItem | null): ShownMetadata | null {
  const [shown, setShown] = useState<ShownMetadata | null>(null);
  const path = item?.path ?? null;
  const kind = item?.kind ?? null;
  const version = item ? item_key(item) : null;
  useEffect(() => {
    setShown(null);
    if (path === null || (kind !== "image" && kind !== "video")) return;
    let live = true;
    const read: Promise<ShownMetadata | null> =
      kind === "video"
        ? read_video_generation_metadata(path).then((record) =>
            record ? { kind: "video", record: record as unknown as Record<string, unknown> } : null,
          )
        : read_image_generation_metadata(path).then((record) => {
            if (!record) return null;
            return is_video_frame_metadata(record)
              ? { kind: "frame", record }
              : { kind: "image", record: record as unknown as Record<string, unknown> };
          });
    read.then(
      (found) => live && setShown(found),
      () => live && setShown(null),
    );
    return () => {
      live = false;
    };
  }, [path, kind, version]);
  return shown;
}

function Toolbar({
  folder,
  filter,
  loading,
  onRefresh,
}: {
  folder: string | null;
  filter: string;
  loading: boolean;
  onRefresh: () => void;
}) {
  const { t } = useTranslation();
  const setFilter = useNavigationStore((s) => s.setGalleryFilter);
  const sortOrder = useSettingsStore((s) => s.gallerySortOrder);
  const setSortOrder = useSettingsStore((s) => s.setGallerySortOrder);
  const thumbnailSize = useSettingsStore((s) => s.galleryThumbnailSize);
  const setThumbnailSize = useSettingsStore((s) => s.setGalleryThumbnailSize);
  const currentSort = SORT_ORDERS.find((entry) => entry.order === sortOrder) ?? SORT_ORDERS[0];
  return (
    <div data-slot="gallery-toolbar" className="flex items-center gap-2 border-b px-3 py-2">
      <ToggleGroup
        type="single"
        variant="outline"
        size="sm"
        aria-label={t("galleryView.filter")}
        value={filter}
        onValueChange={(value) => value && setFilter(value)}
      >
        {GALLERY_FILTERS.map((id) => {
          const Icon = FILTER_ICONS[id];
          return (
            <ToggleGroupItem key={id} value={id} aria-label={t(`galleryView.filters.${id}`)} title={t(`galleryView.filters.${id}`)} data-gallery-filter={id}>
              <Icon />
              <span className="hidden xl:inline">{t(`galleryView.filters.${id}`)}</span>
            </ToggleGroupItem>
          );
        })}
      </ToggleGroup>
      <span
        dir="ltr"
        title={folder ?? undefined}
        data-gallery-folder
        className="text-muted-foreground min-w-0 flex-1 truncate text-start text-xs"
      >
        {folder ?? t("galleryView.noFolderConfigured")}
      </span>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm" aria-label={t("galleryView.sortOrder")} title={t("galleryView.sortOrder")} data-gallery-sort>
            {t(currentSort.key)}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {SORT_ORDERS.map(({ order, key }) => (
            <DropdownMenuItem key={order} onSelect={() => setSortOrder(order)} data-sort-order={order}>
              <Check className={cn(order === sortOrder ? "opacity-100" : "opacity-0")} />
              {t(key)}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
      <ToggleGroup
        type="single"
        variant="outline"
        size="sm"
        aria-label={t("galleryView.thumbnailSize")}
        value={thumbnailSize}
        onValueChange={(value) => value && setThumbnailSize(value as GalleryThumbnailSize)}
      >
        {THUMBNAIL_SIZES.map((size) => (
          <ToggleGroupItem key={size} value={size} data-thumbnail-size={size}>
            {t(`galleryView.${size}`)}
          </ToggleGroupItem>
        ))}
      </ToggleGroup>
      <Button variant="ghost" size="icon-sm" aria-label={t("galleryView.refreshGallery")} title={t("galleryView.refreshGallery")} onClick={onRefresh} data-gallery-refresh>
        <RefreshCw className={cn(loading && "animate-spin")} />
      </Button>
    </div>
  );
}

function MetadataPanel({ item, natural, shown }: { item: GalleryItem; natural: Size | null; shown: ShownMetadata | null }) {
  const { t, i18n } = useTranslation();
  const modelLabel = useModelLabel();
  const rows = metadata_rows(item, natural, shown, {
    t: (key, options) => t(key, options),
    modelLabel,
    dateTime: (ms) => new Date(ms).toLocaleString(i18n.language),
    number: (value) => value.toLocaleString(i18n.language, { maximumFractionDigits: 2 }),
    renderPassLines: (passes) => renderPassLines(passes, (key) => t(key)),
  });
  return (
    <section data-slot="gallery-metadata" className="flex flex-col gap-2">
      <h3 className="text-sm font-medium">{t("galleryView.metadata")}</h3>
      <dl className="flex flex-col gap-2 text-xs">
        {rows.map((row, index) => (
          <div key={`${index}:${row.label}`} data-metadata-row={row.label}>
            <dt className="text-muted-foreground">{row.label}</dt>
            {/* A value stands under its label in the panel's direction; inside it, a Latin
                value (a file name, a model, a prompt, a size) is isolated and reads in order. */}
            {row.value !== undefined && (
              <dd className="break-words whitespace-pre-wrap">
                <bdi dir={row.ltr ? "ltr" : "auto"}>{row.value}</bdi>
              </dd>
            )}
            {row.lines &&
              (row.numbered ? (
                <dd>
                  <ol className="list-decimal ps-4">
                    {row.lines.map((line, index) => (
                      <li key={index}>
                        <bdi>{line}</bdi>
                      </li>
                    ))}
                  </ol>
                </dd>
              ) : (
                row.lines.map((line) => (
                  <dd key={line}>
                    <bdi>{line}</bdi>
                  </dd>
                ))
              ))}
          </div>
        ))}
      </dl>
    </section>
  );
}

function Preview({
  item,
  onNaturalSize,
  onTrimmed,
}: {
  item: GalleryItem | null;
  onNaturalSize: (size: Size) => void;
  onTrimmed: () => void;
}) {
  const { t } = useTranslation();
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [time, setTime] = useState({ current: 0, duration: 0 });
  const path = item?.path;
  useEffect(() => setTime({ current: 0, duration: 0 }), [path]);

  if (!item) {
    return <p className="text-muted-foreground m-auto text-sm">{t("galleryView.noAssetSelected")}</p>;
  }
  if (item.kind === "video") {
    return (
      <div className="flex size-full min-h-0 flex-col gap-2 p-3">
        <VideoViewport
          key={item_key(item)}
          src={item.previewUrl}
          className="min-h-0 flex-1"
          videoRef={(element) => {
            videoRef.current = element;
          }}
          onTimeChange={(current, duration) => setTime({ current, duration: Number.isFinite(duration) ? duration : 0 })}
          onNaturalSize={onNaturalSize}
        />
        <TrimBar
          key={item.path}
          sourcePath={item.path}
          duration={time.duration}
          currentTime={time.current}
          onSeek={(seconds) => {
            if (videoRef.current) videoRef.current.currentTime = seconds;
          }}
          onTrimmed={onTrimmed}
          extraActions={<FrameExport videoRef={videoRef} resultUrl={item.previewUrl} sourcePath={item.path} />}
        />
      </div>
    );
  }
  if (item.kind === "audio") return <AudioBundlePanel key={item_key(item)} path={item.path} />;
  if (item.kind === "3d" && item.model) return <ModelPreview key={item.path} model={item.model} />;
  return (
    <div className="size-full min-h-0 p-3">
      <SingleImageView key={item_key(item)} src={item.previewUrl} label={item.name} onNaturalSize={onNaturalSize} />
    </div>
  );
}

function EmptyGrid({ children }: { children: ReactNode }) {
  return <div className="text-muted-foreground flex flex-col items-center gap-2 p-4 text-center text-sm">{children}</div>;
}

// The scrolling grid of tiles. It holds the scroll position itself: a scroll re-renders the
// grid and the tiles entering or leaving the drawn rows, not the preview, the side panel or
// the tiles that stay.
function GalleryGrid({
  items,
  thumbnailSize,
  selectedPath,
  onSelect,
  onOpen,
  children,
}: {
  items: GalleryItem[];
  thumbnailSize: GalleryThumbnailSize;
  selectedPath: string | null;
  onSelect: (item: GalleryItem) => void;
  onOpen: (item: GalleryItem) => void;
  children: ReactNode;
}) {
  const gridRef = useRef<HTMLDivElement | null>(null);
  const scroll = useScrollBox(gridRef);
  const columns = GRID_COLUMNS[thumbnailSize];
  const drawn = grid_window(items.length, columns.count, scroll.width, scroll.height, scroll.top);
  return (
    <div ref={gridRef} data-slot="gallery-grid" onScroll={note_grid_scrolled} className="w-72 shrink-0 overflow-y-auto border-e p-2">
      {children}
      <VirtualGrid window={drawn} className={cn("grid gap-2", columns.className)}>
        {items.slice(drawn.start, drawn.end).map((item) => (
          <GalleryTile key={item_key(item)} item={item} selected={item.path === selectedPath} onSelect={onSelect} onOpen={onOpen} />
        ))}
      </VirtualGrid>
    </div>
  );
}

export function GalleryView() {
  const { t, i18n } = useTranslation();
  useVideoStrings();
  const folder = useSettingsStore((s) => s.galleryFolder);
  const sortOrder = useSettingsStore((s) => s.gallerySortOrder);
  const thumbnailSize = useSettingsStore((s) => s.galleryThumbnailSize);
  const filter = useNavigationStore((s) => s.galleryFilter);
  const target = useNavigationStore((s) => s.galleryTargetPath);
  const clearTarget = useNavigationStore((s) => s.clearGalleryTarget);
  const setActiveView = useNavigationStore((s) => s.setActiveView);

  const { items, setItems, loading, error, load } = useGalleryItems(folder, t("galleryView.loadFailed"));
  useReloadTriggers(load);

  const shown = useMemo(() => {
    const collator = new Intl.Collator(i18n.language);
    return sort_gallery_items(filter_gallery_items(items, filter), sortOrder, collator.compare);
  }, [items, filter, sortOrder, i18n.language]);

  const [selectedPath, setSelectedPath] = useState<string | null>(null);
  useEffect(() => {
    const next = next_selection(shown, items, selectedPath, target);
    if (next.targetFound) clearTarget();
    if (next.selected !== selectedPath) setSelectedPath(next.selected);
  }, [shown, items, selectedPath, target, clearTarget]);

  const selected = shown.find((item) => item.path === selectedPath) ?? null;
  const [natural, setNatural] = useState<Size | null>(null);
  useEffect(() => setNatural(null), [selectedPath]);
  const metadata = useSelectedMetadata(selected);

  const [deleting, setDeleting] = useState(false);
  const remove = async (item: GalleryItem) => {
    setDeleting(true);
    try {
      await delete_gallery_item(item);
      setItems((list) => list.filter((entry) => entry.path !== item.path));
    } catch (failure) {
      console.error("Failed to delete gallery item", failure);
    } finally {
      setDeleting(false);
    }
  };

  const offersSettings = !folder && (filter === "all" || filter === "image" || filter === "video");
  // Stable across renders, so that the memoised tiles re-render only when their own item or
  // selection changes.
  const selectItem = useCallback((item: GalleryItem) => setSelectedPath(item.path), []);
  const openItem = useCallback((item: GalleryItem) => {
    if (item.model) void open_library_model_in_3d(item.model).catch((failure) => console.error("Failed to open model", failure));
  }, []);

  return (
    <div data-slot="gallery-view" className="flex h-full min-h-0 flex-1 flex-col">
      <Toolbar folder={folder} filter={filter} loading={loading} onRefresh={() => void load()} />
      {error && (
        <p role="alert" className="text-destructive border-b px-3 py-1 text-xs">
          {error}
        </p>
      )}
      <div className="flex min-h-0 flex-1">
        <GalleryGrid items={shown} thumbnailSize={thumbnailSize} selectedPath={selectedPath} onSelect={selectItem} onOpen={openItem}>
          {offersSettings && (
            <EmptyGrid>
              <span>{t("galleryView.noFolderConfigured")}</span>
              <Button size="sm" variant="outline" onClick={() => setActiveView("settings")}>
                {t("galleryView.openSettings")}
              </Button>
            </EmptyGrid>
          )}
          {shown.length === 0 && !loading && !offersSettings && <EmptyGrid>{t("galleryView.noAssetsFound")}</EmptyGrid>}
          {shown.length === 0 && loading && (
            <EmptyGrid>
              <Loader2 className="size-5 animate-spin" />
            </EmptyGrid>
          )}
        </GalleryGrid>
        <div data-slot="gallery-preview" className="flex min-w-0 flex-1 flex-col">
          <Preview item={selected} onNaturalSize={setNatural} onTrimmed={() => void load()} />
        </div>
        {selected && (
          <aside data-slot="gallery-side-panel" className="flex w-72 shrink-0 flex-col gap-4 overflow-y-auto border-s p-3">
            {(selected.kind === "image" || selected.kind === "video") && <SendToPanel key={`send:${selected.path}`} item={selected} />}
            <MetadataPanel key={`metadata:${selected.path}`} item={selected} natural={natural} shown={metadata} />
            <Button variant="destructive" size="sm" disabled={deleting} onClick={() => void remove(selected)} data-gallery-delete>
              <Trash2 />
              {selected.kind === "3d" ? t("galleryView.deleteModel") : t("galleryView.moveToRecycleBin")}
            </Button>
          </aside>
        )}
      </div>
    </div>
  );
}
