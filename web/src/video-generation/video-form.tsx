// The form of the video generation view, top to bottom: model, prompt or beats, the selected
// beat's editor, references, parameters, and the generate section with its rules.

import { LoaderCircle } from "lucide-react";
import { Suspense, lazy, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { ModelParameterSelects } from "@/image-generation";
import { useAccountRequiredStore } from "@/notifications";
import { active_personal_instructions, active_preset_selections, resolve_preset_catalog, usePersonalPresetsStore } from "@/presets";
import { type ModelCapabilities, estimate_video_credits, usePricingCatalogStore, usePricingModels } from "@/pricing";
import {
  NextInputsSummary,
  type PromptBudget,
  PromptEnhancer,
  PromptMeter,
  prompt_budget,
  prompt_over_model_limit,
  prompt_too_long,
  read_preset_costs,
  reference_limit_problems,
} from "@/prompt";
import { PromptDirectionToggle, usePromptDirection } from "@/shell/prompt-direction-toggle";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { beat_length_range, beat_spans, beat_step, format_beat_seconds, job_beats } from "./beats";
import { allowed_durations, allowed_resolutions } from "./form-rules";
import { useFilePicker } from "./file-picker";
import { generate_video } from "./generate";
import { type VideoGenerateFacts, type VideoGenerateMessage, needs_confirmation, video_generate_disabled, video_generate_message } from "./generate-rules";
import {
  VIDEO_REFERENCE_CATEGORIES,
  type VideoReferenceCategory,
  reference_type_maximum,
  total_reference_maximum,
} from "./reference-categories";
import { with_built_in_parameter_texts } from "./models";
import { ReferenceImageStrip } from "./reference-image-strip";
import { ReferenceMediaError, reference_image_count, reference_media_problem } from "./reference-media";
import { type VideoGenerationState, useVideoGenerationStore } from "./video-generation-store";

// The picker is a chunk of its own, loaded when a beat's presets are first shown.
const VideoPresetPicker = lazy(() => import("@/presets/video-preset-picker").then((module) => ({ default: module.VideoPresetPicker })));

const count = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function usePersonalInstructions() {
  const presets = usePersonalPresetsStore((s) => s.presets);
  const activeIds = usePersonalPresetsStore((s) => s.activeIds);
  const activeModifierIds = usePersonalPresetsStore((s) => s.activeModifierIds);
  return useMemo(() => active_personal_instructions({ presets, activeIds, activeModifierIds }), [presets, activeIds, activeModifierIds]);
}

// The prompt against the model's budget, less what the clip's presets add.
export function useVideoPromptBudget(capabilities: ModelCapabilities | null): PromptBudget {
  const prompt = useVideoGenerationStore((s) => s.prompt);
  const presetEnabled = useVideoGenerationStore((s) => s.presetEnabled);
  const presetAxisSelections = useVideoGenerationStore((s) => s.presetAxisSelections);
  const rawCosts = usePricingCatalogStore((s) => s.presetCosts);
  const rawCatalog = usePricingCatalogStore((s) => s.presetCatalog);
  const personalPresets = usePersonalInstructions();
  const maxPromptChars = capabilities?.maxPromptChars ?? undefined;
  return useMemo(() => {
    const selections = active_preset_selections({ presetEnabled, presetAxisSelections });
    const definitions = resolve_preset_catalog(rawCatalog, "en").videoPresets;
    return prompt_budget(prompt, maxPromptChars, "video", { presetCosts: read_preset_costs(rawCosts), definitions, selections, personalPresets });
  }, [prompt, maxPromptChars, presetEnabled, presetAxisSelections, rawCosts, rawCatalog, personalPresets]);
}

export function VideoPromptSection({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const state = useVideoGenerationStore();
  const direction = usePromptDirection();
  const budget = useVideoPromptBudget(capabilities);
  const supportsBeats = capabilities?.supportsBeats === true;
  const beatsOn = supportsBeats && state.useBeats;
  const id = useId();
  const references = Object.values(state.references).flatMap((list) => list.map((image) => image.previewUrl));
  return (
    <div data-slot="video-prompt" className="flex flex-col gap-1.5">
      <NextInputsSummary
        inputs={{
          kind: "video",
          firstFrameUrl: state.firstFrame?.previewUrl ?? null,
          lastFrameUrl: state.lastFrame?.previewUrl ?? null,
          referenceUrls: references,
        }}
      />
      {supportsBeats && (
        <div className="flex items-center justify-between gap-2">
          <div className="flex flex-col">
            <Label htmlFor={`${id}-beats`}>{t("beats.label")}</Label>
            <span className="text-xs text-muted-foreground">{t("beats.toggleHint")}</span>
          </div>
          <Switch id={`${id}-beats`} checked={state.useBeats} onCheckedChange={(on) => state.setUseBeats(on)} />
        </div>
      )}
      {beatsOn ? (
        <p className="text-xs text-muted-foreground">{t("beats.editInStoryboard")}</p>
      ) : (
        <>
          <div className="flex items-center justify-between">
            <Label htmlFor={id}>{t("prompt.label")}</Label>
            <PromptDirectionToggle />
          </div>
          <textarea
            id={id}
            data-video-prompt
            dir={direction}
            value={state.prompt}
            placeholder={t("prompt.placeholder")}
            onChange={(event) => state.setPrompt(event.target.value)}
            className="border-input bg-transparent min-h-24 w-full resize-y rounded-md border px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
          />
          <PromptMeter budget={budget} />
          <span className="text-xs text-muted-foreground">{t("beats.singleShotNote")}</span>
          <PromptEnhancer prompt={state.prompt} modality="video" namespace="video" onApply={state.setPrompt} />
        </>
      )}
    </div>
  );
}

export function BeatEditor({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const beats = useVideoGenerationStore((s) => s.beats);
  const selectedId = useVideoGenerationStore((s) => s.selectedBeatId);
  const duration = useVideoGenerationStore((s) => s.durationSeconds);
  const store = useVideoGenerationStore.getState();
  const index = beats.findIndex((beat) => beat.id === selectedId);
  if (index < 0) return null;
  const beat = beats[index]!;
  const step = beat_step(capabilities);
  const span = beat_spans(beats, duration, step)[index]!;
  const range = beat_length_range(beats, beat.id, duration, step);
  const length = span.end - span.start;
  return (
    <div data-slot="beat-editor" className="flex flex-col gap-2 rounded-md border p-3">
      <div className="flex items-center justify-between text-sm font-medium">
        <span>{t("beats.beatNumber", { number: index + 1 })}</span>
        <span className="text-xs text-muted-foreground">
          {t("beats.range", { start: format_beat_seconds(span.start), end: format_beat_seconds(span.end) })}
        </span>
      </div>
      <textarea
        data-beat-text
        value={beat.text}
        placeholder={t("beats.placeholder")}
        aria-label={t("beats.placeholder")}
        onChange={(event) => store.updateBeat(beat.id, event.target.value)}
        className="border-input bg-transparent min-h-16 w-full resize-y rounded-md border px-3 py-2 text-sm outline-none"
      />
      {/* A range of one length leaves the slider nothing to move. */}
      {range && range.max > range.min && (
        <div className="flex flex-col gap-1">
          <div className="flex items-center justify-between text-xs">
            <span>{t("beats.shotLength")}</span>
            <span>{format_beat_seconds(length)}s</span>
          </div>
          <Slider
            aria-label={t("beats.shotLength")}
            min={range.min}
            max={range.max}
            step={step}
            value={[length]}
            onValueChange={([next]) => next !== undefined && store.setBeatDuration(index, next, step)}
          />
        </div>
      )}
      <div className="flex flex-col gap-1">
        <span className="text-xs font-medium">{t("beats.shotPresets")}</span>
        <Suspense fallback={null}>
          <VideoPresetPicker mode="generate" beatId={beat.id} />
        </Suspense>
      </div>
      {beats.length > 1 && (
        <Button variant="outline" size="sm" onClick={() => store.removeBeat(beat.id)}>
          {t("beats.remove")}
        </Button>
      )}
    </div>
  );
}

function ImageSlots({ category, capabilities, disabled }: { category: VideoReferenceCategory; capabilities: ModelCapabilities | null; disabled: boolean }) {
  const { t } = useTranslation("video");
  const images = useVideoGenerationStore((s) => s.references[category.id]);
  const total = useVideoGenerationStore((s) => reference_image_count(s.references));
  const [note, setNote] = useState(false);
  const maximum = reference_type_maximum(capabilities, category.type);
  const room = Math.min(maximum - images.length, total_reference_maximum(capabilities) - total);
  const add = (files: File[]) => {
    const pictures = files.filter((file) => file.type.startsWith("image/"));
    if (pictures.length < files.length) {
      setNote(true);
      setTimeout(() => setNote(false), 5_000);
    }
    const kept = pictures.slice(0, Math.max(room, 0));
    if (kept.length > 0) void useVideoGenerationStore.getState().addReferences(category.id, kept);
  };
  const [picker, pick] = useFilePicker("image/*", true, add);
  return (
    <div data-reference-category={category.id} className="flex flex-col gap-1">
      <ReferenceImageStrip
        category={category.id}
        images={images}
        maximum={maximum}
        onRemove={(id) => useVideoGenerationStore.getState().removeReference(category.id, id)}
      />
      {picker}
      <Button variant="outline" size="sm" disabled={disabled || room <= 0} onClick={pick}>
        {t("references.addReference")}
      </Button>
      {note && <p className="text-xs text-muted-foreground">{t("common:referenceCard.imagesOnly")}</p>}
    </div>
  );
}

function ReferenceMediaList({ kind, capabilities, disabled }: { kind: "video" | "audio"; capabilities: ModelCapabilities | null; disabled: boolean }) {
  const { t } = useTranslation("video");
  const files = useVideoGenerationStore((s) => (kind === "video" ? s.referenceVideos : s.referenceAudios));
  const [checking, setChecking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const ordered = capabilities?.orderedImageInput === true && kind === "video";
  const maximum = count(kind === "video" ? capabilities?.maxReferenceVideos : capabilities?.maxReferenceAudios);
  const seconds = count(kind === "video" ? capabilities?.maxReferenceVideoSeconds : capabilities?.maxReferenceAudioSeconds);
  const label = t(kind === "audio" ? "referenceMedia.audio" : ordered ? "orderedFrames.startVideo" : "referenceMedia.video");
  const addLabel = t(kind === "audio" ? "referenceAudio.add" : ordered ? "orderedFrames.startVideo" : "referenceMedia.addVideo");
  const add = async (picked: File[]) => {
    if (picked.length === 0) return;
    setChecking(true);
    setProblem(null);
    const store = useVideoGenerationStore.getState();
    try {
      await (kind === "video" ? store.addReferenceVideos(picked) : store.addReferenceAudios(picked));
    } catch (error) {
      setProblem(error instanceof ReferenceMediaError ? error.key : "referenceMedia.unreadable");
    } finally {
      setChecking(false);
    }
  };
  const [picker, pick] = useFilePicker(kind === "video" ? "video/mp4,.mp4" : "audio/*", true, (picked) => void add(picked));
  return (
    <div data-reference-media={kind} className="flex flex-col gap-1">
      <div className="flex items-center justify-between text-xs">
        <span>{label}</span>
        <span>
          {files.length}/{maximum}
        </span>
      </div>
      {seconds > 0 && (
        <span className="text-xs text-muted-foreground">
          {t("referenceMedia.duration", { seconds })}
        </span>
      )}
      {files.map((file, index) => (
        <div key={`${file.name}-${index}`} className="flex items-center gap-2 text-xs">
          {!ordered && <span className="text-muted-foreground">{`${kind === "video" ? "Video" : "Audio"} [${index + 1}]`}</span>}
          <span className="min-w-0 flex-1 truncate">{file.name}</span>
          <Button
            variant="ghost"
            size="sm"
            onClick={() =>
              kind === "video"
                ? useVideoGenerationStore.getState().removeReferenceVideo(index)
                : useVideoGenerationStore.getState().removeReferenceAudio(index)
            }
          >
            {t("references.remove")}
          </Button>
        </div>
      ))}
      {picker}
      <Button variant="outline" size="sm" disabled={disabled || checking || files.length >= maximum} onClick={pick}>
        {checking ? t("referenceMedia.checking") : addLabel}
      </Button>
      {problem && (
        <p role="alert" data-reference-media-problem className="text-xs text-destructive">
          {t(problem)}
        </p>
      )}
    </div>
  );
}

function OrderedImageList({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const images = useVideoGenerationStore((s) => s.references.subject);
  const hasVideo = useVideoGenerationStore((s) => s.referenceVideos.length > 0);
  const hasFrame = useVideoGenerationStore((s) => s.firstFrame !== null || s.lastFrame !== null);
  const [overflow, setOverflow] = useState(false);
  const maximum = total_reference_maximum(capabilities);
  const store = useVideoGenerationStore.getState();
  const [picker, pick] = useFilePicker("image/png,image/jpeg,image/webp", true, (files) => {
    const tooMany = images.length + files.length > maximum;
    setOverflow(tooMany);
    if (!tooMany) void store.addReferences("subject", files);
  });
  return (
    <div data-slot="ordered-images" className="flex flex-col gap-1">
      <p className="text-xs text-muted-foreground">{t("orderedFrames.hint")}</p>
      {images.map((image, index) => (
        <div key={image.id} className="flex items-center gap-2 text-xs">
          <span>{index + 1}</span>
          <img src={image.previewUrl} alt="" className="size-10 rounded object-cover" />
          <span className="min-w-0 flex-1 truncate">{image.file.name}</span>
          <Button variant="ghost" size="sm" disabled={index === 0} onClick={() => store.moveOrderedImage(index, index - 1)}>
            {t("orderedFrames.earlier")}
          </Button>
          <Button variant="ghost" size="sm" disabled={index === images.length - 1} onClick={() => store.moveOrderedImage(index, index + 1)}>
            {t("orderedFrames.later")}
          </Button>
          <Button variant="ghost" size="sm" onClick={() => store.removeReference("subject", image.id)}>
            {t("references.remove")}
          </Button>
        </div>
      ))}
      {picker}
      <Button variant="outline" size="sm" disabled={hasVideo || hasFrame || images.length >= maximum} onClick={pick}>
        {t("orderedFrames.add")}
      </Button>
      {overflow && <p className="text-xs text-destructive">{t("referenceMedia.limit")}</p>}
      {hasVideo && <p className="text-xs text-muted-foreground">{t("orderedFrames.exclusive")}</p>}
    </div>
  );
}

export function VideoReferencesSection({ capabilities }: { capabilities: ModelCapabilities | null }) {
  const { t } = useTranslation("video");
  const state = useVideoGenerationStore();
  // A list is drawn while the model takes its kind or something of that kind is attached, so
  // that media the chosen model refuses can still be removed.
  const categories = VIDEO_REFERENCE_CATEGORIES.filter(
    (category) => reference_type_maximum(capabilities, category.type) > 0 || state.references[category.id].length > 0,
  );
  const images = reference_image_count(state.references);
  const videos = count(capabilities?.maxReferenceVideos);
  const audios = count(capabilities?.maxReferenceAudios);
  const showVideos = videos > 0 || state.referenceVideos.length > 0;
  const showAudios = audios > 0 || state.referenceAudios.length > 0;
  if (categories.length === 0 && !showVideos && !showAudios) return null;
  const ordered = capabilities?.orderedImageInput === true;
  const blocked = capabilities?.framesExcludeReferences === true && (state.firstFrame !== null || state.lastFrame !== null);
  return (
    <section data-slot="video-references" className="flex flex-col gap-2 rounded-md border p-3">
      <div className="flex items-center justify-between text-sm font-medium">
        <span>{t(ordered ? "orderedFrames.title" : "references.label")}</span>
        <span className="text-xs text-muted-foreground">
          {images}/{total_reference_maximum(capabilities)}
          {showVideos && ` · ${state.referenceVideos.length}/${videos}`}
          {showAudios && ` · ${state.referenceAudios.length}/${audios}`}
        </span>
      </div>
      {blocked && <p className="text-xs text-muted-foreground">{t("referenceMedia.removeFrames")}</p>}
      {ordered ? (
        <OrderedImageList capabilities={capabilities} />
      ) : (
        categories.map((category) => <ImageSlots key={category.id} category={category} capabilities={capabilities} disabled={blocked} />)
      )}
      {showVideos && <ReferenceMediaList kind="video" capabilities={capabilities} disabled={blocked} />}
      {showAudios && <ReferenceMediaList kind="audio" capabilities={capabilities} disabled={blocked} />}
      {audios > 0 && images === 0 && state.referenceVideos.length === 0 && (
        <p className="text-xs text-muted-foreground">{t("referenceMedia.needsVisual")}</p>
      )}
    </section>
  );
}

function RatioOutline({ ratio }: { ratio: string }) {
  const [w, h] = ratio.split(":").map(Number);
  if (!w || !h) return <span aria-hidden className="inline-block size-4 rounded-sm border border-dashed border-current" />;
  const scale = 16 / Math.max(w, h);
  return <span aria-hidden className="inline-block rounded-sm border border-current" style={{ width: w * scale, height: h * scale }} />;
}

export function VideoParameters({ capabilities, balance }: { capabilities: ModelCapabilities | null; balance: number | null }) {
  const { t, i18n } = useTranslation("video");
  const models = usePricingModels();
  const state = useVideoGenerationStore();
  const durations = allowed_durations(capabilities, {
    resolution: state.resolution,
    hasLastFrame: state.lastFrame !== null,
    hasReferenceImages: reference_image_count(state.references) > 0,
  });
  const resolutions = allowed_resolutions(capabilities, state.modelParams);
  const withVideo = state.referenceVideos.length > 0;
  return (
    <section data-slot="video-parameters" className="flex flex-col gap-3">
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium">{t("params.duration")}</span>
        <div className="flex flex-wrap gap-1">
          {durations.map((seconds) => {
            const credits = estimate_video_credits(models, state.modelId, seconds, state.resolution, state.modelParams, withVideo);
            const unaffordable = credits !== null && balance !== null && credits > balance;
            return (
              <Button
                key={seconds}
                data-duration={seconds}
                size="sm"
                variant={state.durationSeconds === seconds ? "default" : "outline"}
                aria-pressed={state.durationSeconds === seconds}
                title={unaffordable ? t("cost.unaffordable") : undefined}
                className={unaffordable ? "opacity-50" : undefined}
                onClick={() => state.setDurationSeconds(seconds)}
              >
                <span>{seconds}s</span>
                {credits !== null && <span className="text-xs opacity-70">{credits}</span>}
              </Button>
            );
          })}
        </div>
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium">{t("params.aspectRatio")}</span>
        <div className="flex flex-wrap gap-1">
          {(capabilities?.aspectRatios ?? []).map((ratio) => (
            <Button
              key={ratio}
              data-aspect-ratio={ratio}
              size="sm"
              variant={state.aspectRatio === ratio ? "default" : "outline"}
              aria-pressed={state.aspectRatio === ratio}
              onClick={() => state.setAspectRatio(ratio)}
            >
              <RatioOutline ratio={ratio} />
              {ratio === "adaptive" ? t("params.aspectRatioAdaptive") : ratio}
            </Button>
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium">{t("params.resolution")}</span>
        {resolutions.length === 0 ? (
          <span className="text-xs text-muted-foreground">{t("params.resolutionFixed")}</span>
        ) : (
          <div className="flex flex-wrap gap-1">
            {resolutions.map((resolution) => (
              <Button
                key={resolution}
                data-resolution={resolution}
                size="sm"
                variant={state.resolution === resolution ? "default" : "outline"}
                aria-pressed={state.resolution === resolution}
                onClick={() => state.setResolution(resolution)}
              >
                {resolution}
              </Button>
            ))}
          </div>
        )}
      </div>
      <ModelParameterSelects
        parameters={with_built_in_parameter_texts(capabilities?.parameters ?? [], i18n.language, t)}
        values={state.modelParams}
        onChange={(id, value) => state.setModelParams({ ...state.modelParams, [id]: value })}
      />
    </section>
  );
}

function useGenerateFacts(capabilities: ModelCapabilities | null, estimate: number | null): VideoGenerateFacts {
  const state = useVideoGenerationStore();
  const budget = useVideoPromptBudget(capabilities);
  const connection = useConnectionStatusStore((s) => s.status);
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const accountRequired = useAccountRequiredStore((s) => s.accountRequired);
  const accountConnected = useAccountStore((s) => s.status === "connected");
  const personalPresetActive = usePersonalPresetsStore((s) => s.activeIds.length > 0);
  const beats = job_beats(state, capabilities);
  const counts = {
    object: state.references.subject.length,
    character: state.references.character.length,
    style: state.references.style.length,
  };
  const limits = {
    maxObjectReferences: count(capabilities?.maxObjectReferences),
    maxCharacterReferences: count(capabilities?.maxCharacterReferences),
    maxStyleReferences: count(capabilities?.maxStyleReferences),
    maxTotalReferences: count(capabilities?.maxTotalReferences),
  };
  return {
    problem: reference_media_problem(state, capabilities),
    estimate,
    promptBlank: state.prompt.trim() === "",
    useBeats: state.useBeats,
    beats,
    maxBeats: typeof capabilities?.maxBeats === "number" ? capabilities.maxBeats : null,
    presetActive: personalPresetActive || active_preset_selections(state).length > 0,
    galleryFolderSet: galleryFolder !== null && galleryFolder !== "",
    running: state.jobs.filter((job) => job.status === "generating").length,
    promptTooLong: prompt_too_long(state.prompt),
    promptOverModelLimit: prompt_over_model_limit(budget),
    referencesOverLimit: reference_limit_problems(counts, limits).length > 0,
    accountBlocked: accountRequired && !accountConnected,
    serverReachable: connection === "connected",
  };
}

// The catalogue text of each message under the generate button.
const MESSAGE_KEYS: Record<VideoGenerateMessage, string> = {
  serverUnavailable: "common:controlsPanel.serverUnavailable",
  accountRequired: "common:controlsPanel.accountRequired",
  referencesNotSupported: "common:controlsPanel.referencesNotSupported",
  shotListTooLong: "generateView.shotListTooLong",
  promptTooLong: "common:controlsPanel.promptTooLong",
  promptOverModelLimit: "common:controlsPanel.promptOverModelLimit",
};

export function VideoGenerateSection({ capabilities, balance }: { capabilities: ModelCapabilities | null; balance: number | null }) {
  const { t } = useTranslation("video");
  const models = usePricingModels();
  const state = useVideoGenerationStore();
  const estimate = estimate_video_credits(
    models,
    state.modelId,
    state.durationSeconds,
    state.resolution,
    state.modelParams,
    state.referenceVideos.length > 0,
  );
  const facts = useGenerateFacts(capabilities, estimate);
  const [confirming, setConfirming] = useState(false);
  const running = facts.running;
  const message = video_generate_message(facts);
  const statusId = useId();
  const start = () => {
    setConfirming(false);
    void generate_video();
  };
  return (
    <div data-slot="video-generate-section" className="flex flex-col gap-2">
      {estimate !== null && (
        <p data-slot="credit-estimate" className="text-end text-xs text-muted-foreground">
          {t("cost.credits", { count: estimate })}
          {balance !== null && ` · ${t("common:accountView.creditsRemaining", { credits: balance })}`}
        </p>
      )}
      {confirming ? (
        <div data-slot="video-confirm" role="alertdialog" aria-label={t("cost.confirmTitle")} className="flex flex-col gap-2 rounded-md border p-3">
          <p className="text-sm font-medium">{t("cost.confirmTitle")}</p>
          <p className="text-xs">{t("cost.confirmBody", { cost: estimate, balance: balance ?? "—" })}</p>
          <div className="flex gap-2">
            <Button size="sm" onClick={start}>
              {t("cost.confirm")}
            </Button>
            <Button size="sm" variant="outline" onClick={() => setConfirming(false)}>
              {t("cost.cancel")}
            </Button>
          </div>
        </div>
      ) : (
        <Button
          data-video-generate-button
          aria-describedby={statusId}
          disabled={video_generate_disabled(facts)}
          onClick={() => (needs_confirmation(estimate) ? setConfirming(true) : start())}
        >
          {running > 0 ? (
            <>
              <LoaderCircle aria-hidden className="size-4 animate-spin" />
              {t("generateView.generatingCount", { count: running })}
            </>
          ) : (
            t("generateView.generate")
          )}
        </Button>
      )}
      <div id={statusId} data-slot="video-generate-messages" className="flex flex-col gap-1 text-sm">
        {message === "accountRequired" ? (
          <div className="flex flex-col gap-1">
            <p>{t("common:controlsPanel.accountRequired")}</p>
            <Button variant="outline" size="sm" onClick={() => useNavigationStore.getState().setActiveView("account")}>
              {t("common:controlsPanel.connectAccountButton")}
            </Button>
          </div>
        ) : (
          message !== null && (
            <p data-generate-message={message} className={message === "serverUnavailable" ? undefined : "text-destructive"}>
              {t(MESSAGE_KEYS[message])}
            </p>
          )
        )}
      </div>
    </div>
  );
}

// The error of the newest failed job.
export function NewestJobError({ state }: { state: Pick<VideoGenerationState, "jobs"> }) {
  const failed = [...state.jobs].reverse().find((job) => job.status === "error");
  if (!failed?.error) return null;
  return (
    <p role="alert" data-slot="video-job-error" className="text-sm text-destructive">
      {failed.error}
    </p>
  );
}
