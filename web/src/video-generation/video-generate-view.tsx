// The video generation view: the player area (jobs strip, the shown clip with its actions,
// recent gallery images, the storyboard timeline, the frames block) on the left and the
// 20rem form on the right.

import { ArrowLeftRight, CircleAlert, CircleCheck, LoaderCircle, X } from "lucide-react";
import { type KeyboardEvent, type PointerEvent, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Button } from "@/components/ui/button";
import { GenerationProgressOverlay, RecentResults, latest_gallery_image } from "@/generation";
import { useDirection, useVideoStrings } from "@/i18n";
import { FrameExport, VideoViewport, useAssetAddress } from "@/media";
import { useLightboxStore } from "@/notifications";
import type { ModelCapabilities } from "@/pricing";
import { VideoPresetStoresContext } from "@/presets";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { MAX_BEATS, beat_spans, beat_step, format_beat_seconds } from "./beats";
import { useFilePicker } from "./file-picker";
import { reference_image_count, reference_media_problem } from "./reference-media";
import { VideoResultActions } from "./result-actions";
import {
  BeatEditor,
  NewestJobError,
  VideoGenerateSection,
  VideoParameters,
  VideoPromptSection,
  VideoReferencesSection,
} from "./video-form";
import { VideoModelSelect, useSelectedVideoModel, useVideoModels } from "./video-model-select";
import { VIDEO_PRESET_STORES } from "./preset-stores";
import { type VideoImage, type VideoJob, useVideoGenerationStore } from "./video-generation-store";


// Minutes, a colon and seconds with two decimals, the seconds padded to five characters.
export const format_elapsed = (milliseconds: number) => {
  const seconds = Math.max(0, milliseconds) / 1000;
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${(seconds - minutes * 60).toFixed(2).padStart(5, "0")}`;
};

const megabytes = (bytes: number) => `${(bytes / 1_048_576).toFixed(1)} MB`;

function useNow(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

function jobProgress(job: VideoJob): string | null {
  const progress = job.resultDownloadProgress;
  if (!progress) return null;
  if (progress.totalBytes === null || progress.totalBytes <= 0) return megabytes(progress.transferredBytes);
  const percent = Math.round((progress.transferredBytes / progress.totalBytes) * 100);
  return `${megabytes(progress.transferredBytes)} / ${megabytes(progress.totalBytes)} · ${percent}%`;
}

export function VideoJobsStrip() {
  const { t } = useTranslation("video");
  const jobs = useVideoGenerationStore((s) => s.jobs);
  const selected = useVideoGenerationStore((s) => s.selectedJobId);
  const now = useNow(jobs.some((job) => job.status === "generating"));
  if (jobs.length < 2) return null;
  const store = useVideoGenerationStore.getState();
  return (
    <div data-slot="video-jobs-strip" className="flex flex-wrap gap-2">
      {jobs.map((job) => {
        // The download progress only while the job runs; a finished job shows its length and time.
        const detail =
          job.status === "error"
            ? t("errors.failed")
            : ((job.status === "generating" ? jobProgress(job) : null) ??
              `${job.durationSeconds}s · ${format_elapsed((job.finishedAt ?? now) - job.startedAt)}`);
        return (
          <div
            key={job.id}
            data-video-job={job.id}
            data-status={job.status}
            data-selected={job.id === selected || undefined}
            className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs data-[selected]:border-primary"
          >
            <button type="button" disabled={job.status !== "done"} className="flex items-center gap-1" onClick={() => store.selectJob(job.id)}>
              {job.status === "generating" ? (
                <LoaderCircle aria-hidden className="size-3 animate-spin" />
              ) : job.status === "done" ? (
                <CircleCheck aria-hidden className="size-3" />
              ) : (
                <CircleAlert aria-hidden className="size-3 text-destructive" />
              )}
              <span>{job.modelLabel}</span>
              {/* Numbers and units read left to right inside right-to-left text too. */}
              <span data-video-job-detail dir={job.status === "error" ? undefined : "ltr"} className="text-muted-foreground">
                {detail}
              </span>
            </button>
            {job.status !== "generating" && (
              <button type="button" aria-label={t("references.remove")} onClick={() => store.dismissJob(job.id)}>
                <X aria-hidden className="size-3" />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

// The asset-server address the selected result plays from: its gallery file, else its playback
// copy, written when first needed. Clips from object URLs stop shortly after they start playing
// in this webview, files through the asset server play and seek.
function useResultAddress(job: VideoJob | null): string | null {
  const id = job?.id ?? null;
  const path = job?.resultPath ?? job?.playbackPath ?? null;
  useEffect(() => {
    if (id !== null && path === null) void useVideoGenerationStore.getState().preparePlayback(id);
  }, [id, path]);
  return useAssetAddress(path);
}

function PlayerArea({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const jobs = useVideoGenerationStore((s) => s.jobs);
  const selectedId = useVideoGenerationStore((s) => s.selectedJobId);
  const player = useRef<HTMLVideoElement | null>(null);
  const selected = jobs.find((job) => job.id === selectedId && job.status === "done") ?? null;
  const address = useResultAddress(selected);
  const newestRunning = [...jobs].reverse().find((job) => job.status === "generating") ?? null;

  useEffect(() => {
    if (selected) useNavigationStore.getState().setVideoResultUnseen(false);
  }, [selected]);

  let main;
  if (selected && address) {
    main = (
      <div className="flex min-h-0 flex-1 flex-col gap-2">
        <VideoViewport className="min-h-0 flex-1" src={address} videoRef={(element) => (player.current = element)} />
        <div className="flex items-start justify-between gap-2">
          <VideoResultActions player={player} resultUrl={address} capabilities={capabilities} allowEdit resultFile={selected.resultFile} />
          <FrameExport videoRef={player} resultUrl={address} {...(selected.resultPath ? { sourcePath: selected.resultPath } : {})} />
        </div>
      </div>
    );
  } else if (newestRunning) {
    main = (
      <div data-slot="video-running" className="flex flex-1 flex-col items-center justify-center gap-2 text-center text-sm">
        <LoaderCircle aria-hidden className="size-6 animate-spin" />
        <p>{t("generateView.generating")}</p>
        {jobProgress(newestRunning) && <p className="text-xs">{jobProgress(newestRunning)}</p>}
        <p className="max-w-sm text-xs text-muted-foreground">{t("generateView.generatingHint")}</p>
      </div>
    );
  } else {
    main = (
      <div data-slot="video-empty" className="flex flex-1 items-center justify-center text-sm text-muted-foreground">
        {t("generateView.emptyPlayer")}
      </div>
    );
  }
  return (
    <div className="relative flex min-h-64 flex-1 flex-col">
      {main}
      <GenerationProgressOverlay
        active={newestRunning !== null}
        stage={newestRunning?.stage ?? null}
        startedAt={newestRunning?.startedAt ?? null}
        downloadProgress={newestRunning?.resultDownloadProgress ?? null}
        title={t("generateView.generating")}
      />
    </div>
  );
}

export function StoryboardTimeline({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const beats = useVideoGenerationStore((s) => s.beats);
  const selectedId = useVideoGenerationStore((s) => s.selectedBeatId);
  const duration = useVideoGenerationStore((s) => s.durationSeconds);
  const rtl = useDirection() === "rtl";
  const bar = useRef<HTMLDivElement>(null);
  const dragged = useRef<number | null>(null);
  const step = beat_step(capabilities);
  const spans = beat_spans(beats, duration, step);
  const limit = Math.min(typeof capabilities?.maxBeats === "number" ? capabilities.maxBeats : MAX_BEATS, duration);
  const store = useVideoGenerationStore.getState();

  // The pointer's time along the bar, measured from its start edge.
  const timeAt = (clientX: number) => {
    const box = bar.current?.getBoundingClientRect();
    if (!box || box.width === 0) return null;
    const fraction = (clientX - box.left) / box.width;
    return (rtl ? 1 - fraction : fraction) * duration;
  };
  const dragDivider = (index: number) => (event: PointerEvent<HTMLDivElement>) => {
    event.currentTarget.setPointerCapture(event.pointerId);
    const move = (clientX: number) => {
      const time = timeAt(clientX);
      if (time !== null) useVideoGenerationStore.getState().setBeatBoundary(index, time, step);
    };
    const target = event.currentTarget;
    const onMove = (next: globalThis.PointerEvent) => move(next.clientX);
    const onUp = () => {
      target.removeEventListener("pointermove", onMove);
      target.removeEventListener("pointerup", onUp);
    };
    target.addEventListener("pointermove", onMove);
    target.addEventListener("pointerup", onUp);
  };
  const dividerKey = (index: number) => (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const later = (event.key === "ArrowRight") !== rtl;
    store.setBeatBoundary(index, spans[index]!.end + (later ? step : -step), step);
  };
  const beatKey = (id: string) => (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      store.selectBeat(id);
    }
  };

  return (
    <section data-slot="storyboard-timeline" className="flex flex-col gap-1">
      <div ref={bar} className="flex h-16 w-full overflow-hidden rounded-md border">
        {beats.map((beat, index) => {
          const span = spans[index]!;
          return (
            <div key={beat.id} className="flex min-w-0" style={{ flexBasis: `${((span.end - span.start) / duration) * 100}%`, flexGrow: 0, flexShrink: 0 }}>
              <div
                role="button"
                tabIndex={0}
                draggable
                data-beat={index}
                data-selected={beat.id === selectedId || undefined}
                onClick={() => store.selectBeat(beat.id)}
                onKeyDown={beatKey(beat.id)}
                onDragStart={() => (dragged.current = index)}
                onDragOver={(event) => event.preventDefault()}
                onDrop={() => {
                  if (dragged.current !== null) store.moveBeat(dragged.current, index);
                  dragged.current = null;
                }}
                className="flex min-w-0 flex-1 cursor-pointer flex-col justify-center px-2 text-xs data-[selected]:bg-accent"
              >
                <span className="text-muted-foreground">
                  {t("beats.range", { start: format_beat_seconds(span.start), end: format_beat_seconds(span.end) })}
                </span>
                <span className="truncate">{beat.text.trim() === "" ? t("beats.notIncluded") : beat.text}</span>
              </div>
              {index < beats.length - 1 && (
                <div
                  role="separator"
                  tabIndex={0}
                  aria-orientation="vertical"
                  aria-label={t("beats.retime", { number: index + 1, next: index + 2 })}
                  data-divider={index}
                  onPointerDown={dragDivider(index)}
                  onKeyDown={dividerKey(index)}
                  className="w-1.5 shrink-0 cursor-col-resize bg-border"
                />
              )}
            </div>
          );
        })}
      </div>
      <div className="flex items-center justify-between gap-2">
        <span className="text-xs text-muted-foreground">{t("beats.dragHint")}</span>
        <Button size="sm" variant="outline" disabled={beats.length >= limit} onClick={() => store.addBeat(limit)}>
          {t("beats.add")}
        </Button>
      </div>
    </section>
  );
}

function FrameSlot({
  which,
  label,
  hint,
  image,
  unavailable,
  onRemove,
  onPick,
}: {
  which: "first" | "last";
  label: string;
  hint: string;
  image: VideoImage | null;
  unavailable: string | null;
  onRemove: () => void;
  onPick: (file: File) => void;
}) {
  const { t } = useTranslation("video");
  const [picker, pick] = useFilePicker("image/*", false, ([file]) => file && onPick(file));
  return (
    <div data-frame-slot={which} className="flex flex-1 flex-col gap-1 rounded-md border p-2 text-xs">
      <span className="font-medium">{label}</span>
      {image ? (
        <div className="relative">
          <button type="button" onClick={() => useLightboxStore.getState().openAt([{ url: image.previewUrl, label }], 0)}>
            <img src={image.previewUrl} alt={label} className="max-h-24 rounded object-contain" />
          </button>
          <Button size="sm" variant="ghost" onClick={onRemove}>
            {t("references.remove")}
          </Button>
        </div>
      ) : unavailable ? (
        <span className="text-muted-foreground">{unavailable}</span>
      ) : (
        <>
          <span className="text-muted-foreground">{hint}</span>
          {picker}
          <Button size="sm" variant="outline" onClick={pick}>
            {label}
          </Button>
        </>
      )}
    </div>
  );
}

export function VideoFramesBlock({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const state = useVideoGenerationStore();
  const models = useVideoModels();
  const folder = useSettingsStore((s) => s.galleryFolder);
  const ordered = capabilities?.orderedImageInput === true;
  if (ordered && state.firstFrame === null && state.lastFrame === null) return null;
  const anyReference = reference_image_count(state.references) + state.referenceVideos.length + state.referenceAudios.length > 0;
  const excluded = capabilities?.framesExcludeReferences === true && anyReference;
  const firstUnavailable = excluded
    ? t("referenceMedia.removeReferences")
    : capabilities?.supportsImageInput === true
      ? null
      : t("references.notSupported");
  const lastModel = models.find((model) => model.capabilities.supportsLastFrame === true);
  const lastUnavailable = excluded
    ? t("referenceMedia.removeReferences")
    : capabilities?.supportsLastFrame === true
      ? state.firstFrame === null
        ? t("referenceMedia.frames")
        : null
      : lastModel
        ? t("references.lastFrameUnavailable", { model: lastModel.displayName })
        : t("references.notSupported");
  const takesBoth = capabilities?.supportsImageInput === true && capabilities?.supportsLastFrame === true;
  const useLatest = async () => {
    if (!folder) return;
    try {
      const image = await latest_gallery_image(folder);
      if (image) await state.setFirstFrame(image);
    } catch (error) {
      console.error("Failed to load the latest gallery image", error);
    }
  };
  return (
    <section data-slot="video-frames" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <span className="text-sm font-medium">{t("references.frames")}</span>
        {folder && capabilities?.supportsImageInput === true && (
          <Button size="sm" variant="ghost" onClick={() => void useLatest()}>
            {t("references.useLatest")}
          </Button>
        )}
      </div>
      <div className="flex items-stretch gap-2">
        <FrameSlot
          which="first"
          label={t("references.firstFrame")}
          hint={t("references.firstFrameHint")}
          image={state.firstFrame}
          unavailable={firstUnavailable}
          onRemove={() => void state.setFirstFrame(null)}
          onPick={(file) => void state.setFirstFrame(file)}
        />
        <Button
          size="icon"
          variant="ghost"
          aria-label={t("references.swapFrames")}
          disabled={!(takesBoth && state.firstFrame !== null && state.lastFrame !== null)}
          onClick={state.swapFrames}
        >
          <ArrowLeftRight aria-hidden className="size-4" />
        </Button>
        <FrameSlot
          which="last"
          label={t("references.lastFrame")}
          hint={t("references.lastFrameHint")}
          image={state.lastFrame}
          unavailable={state.lastFrame === null ? lastUnavailable : null}
          onRemove={() => void state.setLastFrame(null)}
          onPick={(file) => void state.setLastFrame(file)}
        />
      </div>
    </section>
  );
}

function ProblemAlert({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const state = useVideoGenerationStore();
  const problem = reference_media_problem(state, capabilities);
  if (problem === null) return null;
  return (
    <p role="alert" data-reference-problem={problem} className="rounded-md border border-destructive p-2 text-sm text-destructive">
      {t(problem)}
    </p>
  );
}

// Keeps the chosen model among those offered and the form inside what it allows, also when
// the catalogue changes.
function useFormKeptValid(): void {
  const models = useVideoModels();
  const modelId = useVideoGenerationStore((s) => s.modelId);
  useEffect(() => {
    const store = useVideoGenerationStore.getState();
    if (models.length > 0 && !models.some((model) => model.id === modelId)) store.setModelId(models[0]!.id);
    else store.applyCorrections();
  }, [models, modelId]);
}

// The view waits for its catalogue texts before it shows anything.
export function VideoGenerateView() {
  const ready = useVideoStrings();
  return ready ? <VideoGenerateWorkspace /> : null;
}

function VideoGenerateWorkspace() {
  const { t } = useTranslation("video");
  useFormKeptValid();
  const model = useSelectedVideoModel();
  const capabilities = model?.capabilities ?? null;
  const useBeats = useVideoGenerationStore((s) => s.useBeats);
  const beatsOn = useBeats && capabilities?.supportsBeats === true;
  const balance = useAccountStore((s) => s.credits?.remaining ?? null);
  const excluded = useVideoGenerationStore(
    (s) =>
      capabilities?.framesExcludeReferences === true &&
      reference_image_count(s.references) + s.referenceVideos.length + s.referenceAudios.length > 0,
  );
  const jobs = useVideoGenerationStore((s) => s.jobs);
  return (
    <VideoPresetStoresContext.Provider value={VIDEO_PRESET_STORES}>
      <div data-view="video-generate" className="flex h-full min-h-0">
        <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto p-4">
          <VideoJobsStrip />
          <PlayerArea capabilities={capabilities} />
          <RecentResults disabled={excluded} onUse={(file) => useVideoGenerationStore.getState().setFirstFrame(file)} />
          {beatsOn && <StoryboardTimeline capabilities={capabilities} />}
          <VideoFramesBlock capabilities={capabilities} />
          <ProblemAlert capabilities={capabilities} />
        </div>
        <aside className="flex w-[20rem] shrink-0 flex-col gap-4 overflow-y-auto border-s p-4">
          <header className="flex flex-col gap-1">
            <h1 className="text-base font-semibold">{t("generateView.title")}</h1>
            <p className="text-xs text-muted-foreground">{t("generateView.description")}</p>
          </header>
          <VideoModelSelect />
          <VideoPromptSection capabilities={capabilities} />
          {beatsOn && <BeatEditor capabilities={capabilities} />}
          <VideoReferencesSection capabilities={capabilities} />
          <VideoParameters capabilities={capabilities} balance={balance} />
          <NewestJobError state={{ jobs }} />
          <VideoGenerateSection capabilities={capabilities} balance={balance} />
        </aside>
      </div>
    </VideoPresetStoresContext.Provider>
  );
}
