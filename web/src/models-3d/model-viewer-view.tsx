// The 3D view: one GLB model in the viewport, its display options and statistics, the recent
// library entries, and the actions on the model (open, save to the library, export as GLB,
// snapshot, OBJ package or, through the user's Blender, FBX). The side column is the 3D
// generation panel, which holds the view's display, details and recent sections.

import { Box, Camera, ChevronDown, FolderOpen, Loader2, Maximize, Save, X } from "lucide-react";
import { type DragEvent, type KeyboardEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { GenerationProgressOverlay } from "@/generation";
import { convert_model, find_blender } from "@/platform/commands";
import { openDialog } from "@/platform/dialog";
import { isNativeShell } from "@/platform/native-shell";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { useViewerModelStore } from "@/state/viewer-model-store";
import { BlenderSettings } from "./blender-settings";
import { ModelLibraryError, read_glb_file } from "./glb";
import { sanitize_model_name } from "./library-ids";
import {
  type LibraryModel,
  type ModelStats,
  export_model_file,
  list_library_models,
  load_library_model,
  save_library_model,
  write_library_metadata,
  write_library_thumbnail,
} from "./model-library";
import { type GenerationProgress, ModelGenerationPanel } from "./model-generation-panel";
import { DEFAULT_VIEWER_OPTIONS, ModelViewer, type ModelViewerOptions } from "./model-viewer";
import { build_obj_package } from "./obj-export";
import { FIT_KEY, VIEWS, type ViewId, view_for_key } from "./viewer-math";

export const LOAD_TIMEOUT_MS = 45_000;
const NO_PROGRESS: GenerationProgress = { stage: null, startedAt: null, download: null };
const RECENT_TILES = 4;

type ErrorCode =
  | "tooLarge"
  | "invalid"
  | "external"
  | "compression"
  | "graphics"
  | "loadFailed"
  | "fileFailed"
  | "objFailed"
  | "convertFailed";
type StatusCode = "saved" | "exported" | "objExporting" | "converting";

const libraryCode = (error: unknown): ErrorCode | null => (error instanceof ModelLibraryError ? error.code : null);

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-2 border-b border-border p-4">
      <h3 className="text-sm font-medium">{title}</h3>
      {children}
    </section>
  );
}

function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="space-y-1">
      <p className="text-xs text-muted-foreground">{label}</p>
      <ToggleGroup
        type="single"
        variant="outline"
        size="sm"
        spacing={0}
        aria-label={label}
        value={value}
        disabled={disabled}
        onValueChange={(next) => next && onChange(next as T)}
        className="flex-wrap"
      >
        {options.map((o) => (
          <ToggleGroupItem key={o.value} value={o.value} className="px-2 text-xs">
            {o.label}
          </ToggleGroupItem>
        ))}
      </ToggleGroup>
    </div>
  );
}

export function ModelViewerView() {
  const { t, i18n } = useTranslation();
  const model = useViewerModelStore((s) => s.model);
  const setModel = useViewerModelStore((s) => s.setModel);
  const blenderPath = useSettingsStore((s) => s.blenderPath);
  const displayOpen = useSettingsStore((s) => s.modelDisplayOpen);
  const setDisplayOpen = useSettingsStore((s) => s.setModelDisplayOpen);
  const openModelGallery = useNavigationStore((s) => s.openModelGallery);

  const containerRef = useRef<HTMLDivElement>(null);
  const viewerRef = useRef<ModelViewer | null>(null);
  const optionsRef = useRef<ModelViewerOptions>({ ...DEFAULT_VIEWER_OPTIONS });
  const busyRef = useRef(false);
  const thumbnailsMade = useRef(new Set<string>());
  const fileInput = useRef<HTMLInputElement>(null);

  const [options, setOptions] = useState<ModelViewerOptions>({ ...DEFAULT_VIEWER_OPTIONS });
  const [stats, setStats] = useState<ModelStats | null>(null);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<ErrorCode | null>(null);
  const [status, setStatus] = useState<StatusCode | null>(null);
  const [busy, setBusy] = useState(false);
  const [convertedPath, setConvertedPath] = useState<string | null>(null);
  const [recent, setRecent] = useState<LibraryModel[] | null>(null);
  const [recentFailed, setRecentFailed] = useState(false);
  const [blenderDialog, setBlenderDialog] = useState(false);
  const [loadAttempt, setLoadAttempt] = useState(0);
  const [progress, setProgress] = useState<GenerationProgress>(NO_PROGRESS);

  const reloadRecent = useCallback(async () => {
    try {
      setRecent(await list_library_models());
      setRecentFailed(false);
    } catch {
      setRecentFailed(true);
    }
  }, []);

  useEffect(() => {
    void reloadRecent();
  }, [reloadRecent]);

  // A new viewer for every new model (or retry); the previous one is disposed, and a load
  // that ends after its viewer was replaced is ignored.
  const bytes = model?.bytes;
  useEffect(() => {
    setStats(null);
    setReady(false);
    setError(null);
    const container = containerRef.current;
    if (!bytes || !container) return;
    let viewer: ModelViewer | null = null;
    let settled = false;
    const fail = (code: ErrorCode) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      viewer?.dispose();
      if (viewerRef.current === viewer) viewerRef.current = null;
      setError(code);
    };
    const timer = setTimeout(() => fail("loadFailed"), LOAD_TIMEOUT_MS);
    try {
      viewer = new ModelViewer(container, () => fail("graphics"));
    } catch {
      fail("graphics");
      return;
    }
    viewerRef.current = viewer;
    viewer.setOptions(optionsRef.current);
    viewer.load(bytes).then(
      (loaded) => {
        if (settled || !loaded) return;
        settled = true;
        clearTimeout(timer);
        setStats(loaded);
        setReady(true);
      },
      (cause: unknown) => fail(libraryCode(cause) ?? "loadFailed"),
    );
    return () => {
      settled = true;
      clearTimeout(timer);
      viewer?.dispose();
      if (viewerRef.current === viewer) viewerRef.current = null;
    };
  }, [bytes, loadAttempt]);

  useEffect(() => {
    optionsRef.current = options;
    viewerRef.current?.setOptions(options);
  }, [options]);

  // The first time a library model is shown while its entry lacks a thumbnail or statistics,
  // the view takes a thumbnail in a neutral look and stores it with the statistics. The viewer
  // reads the thumbnail's pixels at once and keeps showing the user's look meanwhile.
  const libraryId = model?.libraryId;
  useEffect(() => {
    const viewer = viewerRef.current;
    if (!ready || !libraryId || !recent || !stats || !viewer) return;
    const entry = recent.find((e) => e.id === libraryId);
    if (!entry || (entry.thumbnailUrl && entry.metadata?.stats) || thumbnailsMade.current.has(libraryId)) return;
    thumbnailsMade.current.add(libraryId);
    void (async () => {
      try {
        const webp = await viewer.thumbnail({ ...optionsRef.current, mode: "material", wireframe: false, grid: false, background: "dark" });
        await write_library_thumbnail(entry, webp);
        const metadata = entry.metadata ?? {};
        await write_library_metadata(entry, {
          ...metadata,
          source: metadata.source ?? "imported",
          createdAt: metadata.createdAt ?? entry.savedAt ?? Date.now(),
          stats,
        });
        await reloadRecent();
      } catch {
        // A missing thumbnail is made again on a later showing.
      }
    })();
  }, [ready, libraryId, recent, stats, reloadRecent]);

  // One user action at a time.
  const run = async (action: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setStatus(null);
    setConvertedPath(null);
    try {
      await action();
    } catch (cause) {
      setError(libraryCode(cause) ?? "fileFailed");
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const openFile = (file: File | undefined) =>
    file &&
    run(async () => {
      const read = await read_glb_file(file);
      setModel({ name: file.name, bytes: read });
    });

  const displayName = model ? sanitize_model_name(model.name) : "model";

  const saveToLibrary = async (): Promise<string> => {
    if (!model) throw new Error("no model");
    const entry = await save_library_model(model.name, model.bytes, { source: "imported" });
    setModel({ ...model, libraryId: entry.id });
    setRecent((list) => [entry, ...(list ?? []).filter((e) => e.id !== entry.id)]);
    return entry.id;
  };

  const exportGlb = () =>
    run(async () => {
      if (!model) return;
      if (await export_model_file(`${displayName}.glb`, model.bytes, "glb")) setStatus("exported");
    });

  const snapshot = () =>
    run(async () => {
      const viewer = viewerRef.current;
      if (!viewer) return;
      if (await export_model_file(`${displayName}-view.png`, await viewer.snapshot(), "png")) setStatus("exported");
    });

  const exportObj = () =>
    run(async () => {
      if (!model) return;
      setStatus("objExporting");
      let zip: Uint8Array;
      try {
        zip = await build_obj_package(model.bytes);
      } catch {
        setStatus(null);
        setError("objFailed");
        return;
      }
      const written = await export_model_file(`${displayName}-obj.zip`, zip, "zip").catch(() => {
        setStatus(null);
        setError("objFailed");
        return null;
      });
      if (written !== null) setStatus(written ? "exported" : null);
    });

  const exportFbx = () =>
    run(async () => {
      if (!model) return;
      if (!isNativeShell()) {
        setBlenderDialog(true);
        return;
      }
      let blender: string;
      try {
        blender = (await find_blender({ path: blenderPath })).path;
      } catch {
        setBlenderDialog(true);
        return;
      }
      useSettingsStore.getState().setBlenderPath(blender);
      const folder = await openDialog({ directory: true, title: t("threeD.exportFolder") });
      if (typeof folder !== "string") return;
      setStatus("converting");
      let id = model.libraryId;
      if (!id) {
        id = await saveToLibrary();
        await reloadRecent();
      }
      try {
        const path = await convert_model({
          libraryId: id,
          libraryRoot: useSettingsStore.getState().modelLibraryFolder,
          blender,
          destination: folder,
          format: "fbx",
        });
        setConvertedPath(path);
        setStatus("exported");
      } catch {
        setStatus(null);
        setError("convertFailed");
      }
    });

  const openRecent = (entry: LibraryModel) =>
    run(async () => {
      const loaded = await load_library_model(entry);
      setModel({ name: entry.name, bytes: loaded, libraryId: entry.id });
    });

  const frame = (view?: ViewId) => {
    if (ready) viewerRef.current?.fit(view);
  };

  const onViewportKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!ready) return;
    const target = view_for_key(event.nativeEvent);
    if (!target) return;
    event.preventDefault();
    frame(target === "fit" ? undefined : target);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    void openFile(event.dataTransfer.files[0]);
  };

  const setOption = <K extends keyof ModelViewerOptions>(key: K, value: ModelViewerOptions[K]) =>
    setOptions((o) => ({ ...o, [key]: value }));

  const format = (n: number) => new Intl.NumberFormat(i18n.language, { maximumFractionDigits: 2 }).format(n);
  const fbxLabel = isNativeShell() && blenderPath ? "FBX" : t("threeD.fbxSetup");
  const loading = Boolean(model) && !ready && !error;

  return (
    <div data-slot="model-viewer-view" className="flex h-full min-h-0 flex-1 overflow-hidden">
      <main className="flex min-w-0 flex-1 flex-col gap-3 p-4">
        <header className="flex flex-wrap items-center gap-2">
          <div className="me-auto min-w-0">
            <h2 className="text-lg font-semibold">{t("threeD.title")}</h2>
            <p className="truncate text-sm text-muted-foreground">{model ? model.name : t("threeD.subtitle")}</p>
          </div>
          <input
            ref={fileInput}
            type="file"
            accept=".glb,model/gltf-binary"
            className="hidden"
            data-testid="model-file-input"
            onChange={(e) => {
              void openFile(e.target.files?.[0]);
              e.target.value = "";
            }}
          />
          <Button size="sm" variant="outline" disabled={busy} onClick={() => fileInput.current?.click()}>
            <FolderOpen /> {t("threeD.open")}
          </Button>
          <Button size="sm" variant="outline" disabled={!ready || busy || Boolean(model?.libraryId)} onClick={() => void run(async () => {
            await saveToLibrary();
            setStatus("saved");
          })}>
            <Save /> {t("threeD.save")}
          </Button>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button size="sm" disabled={!ready || busy}>
                {t("threeD.exportMenu")} <ChevronDown />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="max-w-72">
              <DropdownMenuItem onSelect={() => void exportGlb()}>GLB</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => void exportObj()}>{`OBJ + MTL + ${t("threeD.textures")} (.zip)`}</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => void exportFbx()}>{fbxLabel}</DropdownMenuItem>
              <DropdownMenuSeparator />
              <p className="px-2 py-1 text-xs text-muted-foreground">{t("threeD.convertHelp")}</p>
            </DropdownMenuContent>
          </DropdownMenu>
        </header>

        <div className="flex items-center gap-2">
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button size="sm" variant="outline" disabled={!ready}>
                {t("threeD.views")} <ChevronDown />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="start">
              {VIEWS.map((v) => (
                <DropdownMenuItem key={v.id} onSelect={() => frame(v.id)}>
                  {v.label}
                  <DropdownMenuShortcut>{v.key}</DropdownMenuShortcut>
                </DropdownMenuItem>
              ))}
              <DropdownMenuSeparator />
              <DropdownMenuItem onSelect={() => frame()}>
                {t("threeD.fit")}
                <DropdownMenuShortcut>{FIT_KEY}</DropdownMenuShortcut>
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
          <Button size="icon-sm" variant="ghost" disabled={!ready} aria-label={t("threeD.fit")} title={t("threeD.fit")} onClick={() => frame()}>
            <Maximize />
          </Button>
          <Button size="icon-sm" variant="ghost" disabled={!ready || busy} aria-label={t("threeD.snapshot")} title={t("threeD.snapshot")} onClick={() => void snapshot()}>
            <Camera />
          </Button>
          {model && (
            <Button size="icon-sm" variant="ghost" aria-label={t("threeD.close")} title={t("threeD.close")} onClick={() => setModel(null)}>
              <X />
            </Button>
          )}
          <p className="ms-auto text-xs text-muted-foreground">{t("threeD.gestures")}</p>
        </div>

        <div
          ref={containerRef}
          role="region"
          aria-label={t("threeD.viewport")}
          data-testid="model-viewport"
          className="relative min-h-0 flex-1 overflow-hidden rounded-lg border border-border bg-surface-2"
          onKeyDown={onViewportKey}
          onDragOver={(e) => e.preventDefault()}
          onDrop={onDrop}
        >
          {!model && (
            <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 p-6 text-center">
              <Box className="size-10 text-muted-foreground" />
              <p className="font-medium">{t("threeD.empty")}</p>
              <p className="text-sm text-muted-foreground">{t("threeD.drop")}</p>
            </div>
          )}
          <GenerationProgressOverlay
            active
            stage={progress.stage}
            startedAt={progress.startedAt}
            downloadProgress={progress.download}
            title={t("threeD.create")}
          />
          {loading && (
            <div className="absolute inset-0 flex items-center justify-center gap-2 text-sm">
              <Loader2 className="animate-spin" /> {t("threeD.loading")}
            </div>
          )}
        </div>

        <div className="min-h-5 text-sm" aria-live="polite">
          {error && (
            <p role="alert" className="text-destructive">
              {t(`threeD.${error}`)}{" "}
              {model && !ready && (
                <Button size="xs" variant="outline" onClick={() => setLoadAttempt((n) => n + 1)}>
                  {t("threeD.retry")}
                </Button>
              )}
            </p>
          )}
          {status && (
            <p role="status">
              {t(`threeD.${status}`)}
              {convertedPath && (
                <span dir="ltr" className="ms-2 font-mono text-xs" data-testid="converted-path">
                  {convertedPath}
                </span>
              )}
            </p>
          )}
        </div>
      </main>

      <aside className="w-80 shrink-0 overflow-hidden border-s border-border">
        <ModelGenerationPanel onSaved={reloadRecent} onProgressChange={setProgress}>
          <Collapsible open={displayOpen && ready} onOpenChange={setDisplayOpen} disabled={!ready}>
            <section className="border-b border-border p-4">
              <CollapsibleTrigger asChild>
                <button type="button" className="flex w-full items-center justify-between text-sm font-medium disabled:opacity-50">
                  {t("threeD.display")} <ChevronDown className="size-4" />
                </button>
              </CollapsibleTrigger>
              <CollapsibleContent className="space-y-3 pt-3">
                <Choice
                  label={t("threeD.mode")}
                  value={options.mode}
                  onChange={(v) => setOption("mode", v)}
                  options={[
                    { value: "material", label: t("threeD.material") },
                    { value: "texture", label: t("threeD.texture") },
                    { value: "uv", label: t("threeD.uv") },
                    { value: "clay", label: t("threeD.clay") },
                  ]}
                />
                {options.mode === "clay" && (
                  <Choice
                    label={t("threeD.clayFinish")}
                    value={options.clay}
                    onChange={(v) => setOption("clay", v)}
                    options={[
                      { value: "terracotta", label: t("threeD.terracotta") },
                      { value: "neutral", label: t("threeD.neutral") },
                      { value: "graphite", label: t("threeD.graphite") },
                    ]}
                  />
                )}
                <label className="flex items-start justify-between gap-2 text-sm">
                  <span>
                    {t("threeD.wireframe")}
                    <span className="block text-xs text-muted-foreground">{t("threeD.wireframeHelp")}</span>
                  </span>
                  <Switch checked={options.wireframe} onCheckedChange={(v) => setOption("wireframe", v)} aria-label={t("threeD.wireframe")} />
                </label>
                <Choice
                  label={t("threeD.lighting")}
                  value={options.lighting}
                  onChange={(v) => setOption("lighting", v)}
                  options={[
                    { value: "studio", label: t("threeD.studio") },
                    { value: "warm", label: t("threeD.warm") },
                    { value: "soft", label: t("threeD.soft") },
                  ]}
                />
                <div className="space-y-1">
                  <p className="text-xs text-muted-foreground">
                    {t("threeD.exposure")} <span dir="ltr">{format(options.exposure)}</span>
                  </p>
                  <Slider min={0.25} max={2.5} step={0.05} value={[options.exposure]} aria-label={t("threeD.exposure")} onValueChange={([v]) => setOption("exposure", v)} />
                </div>
                <div className="space-y-1">
                  <p className="text-xs text-muted-foreground">
                    {t("threeD.rotation")} <span dir="ltr">{format(options.rotation)}°</span>
                  </p>
                  <Slider min={0} max={360} step={5} value={[options.rotation]} aria-label={t("threeD.rotation")} onValueChange={([v]) => setOption("rotation", v)} />
                </div>
                <Choice
                  label={t("threeD.background")}
                  value={options.background}
                  onChange={(v) => setOption("background", v)}
                  options={[
                    { value: "dark", label: t("threeD.dark") },
                    { value: "light", label: t("threeD.light") },
                  ]}
                />
                <label className="flex items-center justify-between gap-2 text-sm">
                  {t("threeD.grid")}
                  <Switch checked={options.grid} onCheckedChange={(v) => setOption("grid", v)} aria-label={t("threeD.grid")} />
                </label>
              </CollapsibleContent>
            </section>
          </Collapsible>

          {stats && model && (
            <Section title={t("threeD.details")}>
              <dl className="grid grid-cols-[1fr_auto] gap-x-3 gap-y-1 text-sm" data-testid="model-details">
                <dt>{t("threeD.triangles")}</dt>
                <dd>{format(stats.triangles)}</dd>
                <dt>{t("threeD.meshes")}</dt>
                <dd>{format(stats.meshes)}</dd>
                <dt>{t("threeD.materials")}</dt>
                <dd>{format(stats.materials)}</dd>
                <dt>{t("threeD.textures")}</dt>
                <dd>{format(stats.textures)}</dd>
                <dt>{t("threeD.uvCoverage")}</dt>
                <dd>
                  <bdi dir="ltr">
                    {format(stats.uvMeshes)} / {format(stats.meshes)}
                  </bdi>
                </dd>
                <dt>{t("threeD.fileSize")}</dt>
                <dd>
                  <bdi dir="ltr">{format(model.bytes.byteLength / 1_048_576)} MB</bdi>
                </dd>
                <dt className="col-span-2">{t("threeD.dimensions")}</dt>
                <dd className="col-span-2" dir="ltr">
                  {stats.dimensions.map(format).join(" × ")}
                </dd>
              </dl>
            </Section>
          )}

          <Section title={t("threeD.recentModels")}>
            {recentFailed ? (
              <Button size="sm" variant="outline" onClick={() => void reloadRecent()}>
                {t("threeD.retry")}
              </Button>
            ) : recent && recent.length === 0 ? (
              <p className="text-sm text-muted-foreground">{t("threeD.noSaved")}</p>
            ) : (
              <ul className="grid grid-cols-2 gap-2" data-testid="recent-models">
                {(recent ?? []).slice(0, RECENT_TILES).map((entry) => (
                  <li key={entry.id}>
                    <button
                      type="button"
                      disabled={busy}
                      aria-current={entry.id === model?.libraryId ? "true" : undefined}
                      title={entry.name}
                      onClick={() => void openRecent(entry)}
                      className="flex w-full flex-col items-center gap-1 rounded-md border border-border p-1 text-xs aria-[current=true]:border-brand aria-[current=true]:ring-2 aria-[current=true]:ring-brand/40"
                    >
                      {entry.thumbnailUrl ? (
                        <img src={entry.thumbnailUrl} alt="" className="aspect-square w-full rounded object-cover" />
                      ) : (
                        <Box className="aspect-square size-full p-4 text-muted-foreground" />
                      )}
                      <span className="w-full truncate">{entry.name}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <div className="flex items-center justify-between gap-2">
              <p className="text-xs text-muted-foreground">{t("threeD.local")}</p>
              <Button size="xs" variant="link" onClick={openModelGallery}>
                {t("threeD.viewAll")}
              </Button>
            </div>
          </Section>
        </ModelGenerationPanel>
      </aside>

      <Dialog open={blenderDialog} onOpenChange={setBlenderDialog}>
        <DialogContent>
          {/* The settings below show the same heading and help. */}
          <DialogHeader className="sr-only">
            <DialogTitle>{t("threeD.blenderSetup")}</DialogTitle>
            <DialogDescription>{t("threeD.blenderHelp")}</DialogDescription>
          </DialogHeader>
          <BlenderSettings />
        </DialogContent>
      </Dialog>
    </div>
  );
}
