// The controls panel of the image generation view: model, prompt, parameters, the price and
// the generate button with the reasons it may be off.

import { LoaderCircle } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { PRICING_PAGE } from "@/lib/product-pages";
import { openExternal } from "@/platform/shell";
import { useAccountRequiredStore } from "@/notifications";
import { active_personal_instructions, active_preset_selections, resolve_preset_catalog, usePersonalPresetsStore } from "@/presets";
import { estimate_image_credits, usePricingCatalogStore, usePricingModels } from "@/pricing";
import {
  NextInputsSummary,
  type PersonalPresetText,
  type PresetSelection,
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
import { AUTO_ASPECT_RATIO } from "./aspect-ratio";
import { useCameraInForce } from "./camera/camera-angle";
import { CameraSection } from "./camera/camera-section";
import { generate_image } from "./generate";
import { type GenerateFacts, generate_disabled, generate_messages, generate_notes } from "./generate-rules";
import { measure_input_megapixels } from "./image-fitting";
import { type ImageGenerationState, useImageGenerationStore } from "./image-generation-store";
import { ImageModelPicker } from "./image-model-picker";
import { useImageWorkspaceStore } from "./image-workspace-store";
import { type ImageModelInfo, image_model_info, image_model_list } from "./models";
import { ImageParametersPanel } from "./parameters-panel";
import { collect_active_render_passes, reference_counts } from "./reference-counts";
import { ReferencesSection } from "./references/references-section";


export function useSelectedImageModel(): ImageModelInfo {
  const models = usePricingModels();
  const id = useImageGenerationStore((s) => s.selectedModelId);
  return image_model_info(models, id);
}

// Whenever the catalogue or the model changes, the choices stay among what the model offers.
function useChoicesKeptValid(): void {
  const models = usePricingModels();
  const selected = useImageGenerationStore((s) => s.selectedModelId);
  const generating = useImageGenerationStore((s) => s.status === "generating");
  useEffect(() => {
    const list = image_model_list(models);
    const store = useImageGenerationStore.getState();
    if (list.length > 0 && !list.some((model) => model.id === selected)) {
      if (!generating) store.setSelectedModel(list[0].id);
      return;
    }
    const model = image_model_info(models, selected);
    const { aspectRatio, imageSize } = store.parameters;
    if (aspectRatio !== AUTO_ASPECT_RATIO && !model.aspectRatios.includes(aspectRatio)) store.setParameter("aspectRatio", model.defaultAspectRatio);
    if (!model.imageSizes.includes(imageSize)) store.setParameter("imageSize", model.defaultImageSize);
  }, [models, selected, generating]);
}

// Every image the job would send: base, references, masks and the passes that go along.
function inputImages(state: ImageGenerationState, base: File | null): File[] {
  const files: File[] = base ? [base] : [];
  for (const [category, images] of Object.entries(state.references)) {
    if (state.categoryEnabled[category as keyof typeof state.categoryEnabled]) files.push(...images.map((image) => image.file));
  }
  files.push(...state.materialIdMasks.map((mask) => mask.file));
  files.push(...collect_active_render_passes(state).map((pass) => pass.file));
  return files;
}

type Measurement = { state: "idle" } | { state: "measuring" } | { state: "failed" } | { state: "done"; megapixels: number };

function useInputMeasurement(model: ImageModelInfo, files: readonly File[]): Measurement {
  const models = usePricingModels();
  const priced = models?.find((entry) => entry.id === model.id)?.operations?.generate?.inputMegapixelCredits;
  const needed = typeof priced === "number" && files.length > 0;
  const cap = model.maxInputMegapixels ?? 0;
  const key = files;
  const [measurement, setMeasurement] = useState<Measurement>({ state: "idle" });
  useEffect(() => {
    if (!needed) {
      setMeasurement({ state: "idle" });
      return;
    }
    let live = true;
    setMeasurement({ state: "measuring" });
    measure_input_megapixels(key, cap).then(
      (megapixels) => live && setMeasurement({ state: "done", megapixels }),
      () => live && setMeasurement({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [needed, key, cap]);
  return needed ? measurement : { state: "idle" };
}

// The active catalogue presets in the order they were switched on.
function usePresetSelections(): PresetSelection[] {
  const presetEnabled = useImageGenerationStore((s) => s.presetEnabled);
  const presetAxisSelections = useImageGenerationStore((s) => s.presetAxisSelections);
  return useMemo(() => active_preset_selections({ presetEnabled, presetAxisSelections }), [presetEnabled, presetAxisSelections]);
}

// The instructions of the active personal presets, which the server adds to the prompt.
function usePersonalInstructions(): PersonalPresetText[] {
  const presets = usePersonalPresetsStore((s) => s.presets);
  const activeIds = usePersonalPresetsStore((s) => s.activeIds);
  const activeModifierIds = usePersonalPresetsStore((s) => s.activeModifierIds);
  return useMemo(() => active_personal_instructions({ presets, activeIds, activeModifierIds }), [presets, activeIds, activeModifierIds]);
}

// The prompt against the selected model's budget, less what the presets and the camera add.
function useImagePromptBudget(model: ImageModelInfo): PromptBudget {
  const prompt = useImageGenerationStore((s) => s.prompt);
  const rawCosts = usePricingCatalogStore((s) => s.presetCosts);
  const presetCosts = useMemo(() => read_preset_costs(rawCosts), [rawCosts]);
  // Only the axes and their defaults count here, which no language changes.
  const rawCatalog = usePricingCatalogStore((s) => s.presetCatalog);
  const definitions = useMemo(() => resolve_preset_catalog(rawCatalog, "en").imagePresets, [rawCatalog]);
  const selections = usePresetSelections();
  const personalPresets = usePersonalInstructions();
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const cameraInForce = useCameraInForce(model.maxTotalReferences, hasBase);
  return useMemo(
    () => prompt_budget(prompt, model.maxPromptChars, "image", { presetCosts, definitions, selections, personalPresets, cameraInForce }),
    [prompt, model.maxPromptChars, presetCosts, definitions, selections, personalPresets, cameraInForce],
  );
}

export function ImagePromptField() {
  const { t } = useTranslation();
  const prompt = useImageGenerationStore((s) => s.prompt);
  const setPrompt = useImageGenerationStore((s) => s.setPrompt);
  const direction = usePromptDirection();
  const base = useImageWorkspaceStore((s) => s.originalImage);
  const budget = useImagePromptBudget(useSelectedImageModel());
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <Label htmlFor="prompt">{t("promptInput.label")}</Label>
        <PromptDirectionToggle />
      </div>
      <textarea
        id="prompt"
        dir={direction}
        value={prompt}
        placeholder={t("promptInput.placeholder")}
        onChange={(event) => setPrompt(event.target.value)}
        className="border-input bg-transparent min-h-28 w-full resize-y rounded-md border px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
      />
      <NextInputsSummary inputs={{ kind: "image", baseImageUrl: base?.previewUrl ?? null }} />
      <PromptMeter budget={budget} />
      <PromptEnhancer prompt={prompt} modality="image" onApply={setPrompt} />
    </div>
  );
}

function GenerateSection({ model }: { model: ImageModelInfo }) {
  const { t } = useTranslation();
  const models = usePricingModels();
  const state = useImageGenerationStore();
  const base = useImageWorkspaceStore((s) => s.originalImage?.file ?? null);
  const connection = useConnectionStatusStore((s) => s.status);
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const accountRequired = useAccountRequiredStore((s) => s.accountRequired);
  const accountConnected = useAccountStore((s) => s.status === "connected");
  const personalPresetActive = usePersonalPresetsStore((s) => s.activeIds.length > 0);
  const [files, setFiles] = useState<File[]>([]);
  const candidate = inputImages(state, base);
  // The measured list changes only when its files do, not on every render.
  if (candidate.length !== files.length || candidate.some((file, i) => file !== files[i])) setFiles(candidate);
  const measurement = useInputMeasurement(model, files);

  const counts = reference_counts(state, base !== null);
  const cameraInForce = useCameraInForce(model.maxTotalReferences, base !== null);
  const budget = useImagePromptBudget(model);
  const generating = state.status === "generating";
  const facts: GenerateFacts = {
    measuringInputs: measurement.state === "measuring",
    measureFailed: measurement.state === "failed",
    modelId: model.id,
    regionalEdit: state.parameters.modelParams.regional_edit === "true",
    hasInputImages: files.length > 0,
    hasBaseImage: base !== null,
    serverReachable: connection === "connected",
    galleryFolderSet: galleryFolder !== null && galleryFolder !== "",
    accountBlocked: accountRequired && !accountConnected,
    referencesOverLimit: reference_limit_problems(counts, model).length > 0,
    promptTooLong: prompt_too_long(state.prompt),
    promptOverModelLimit: prompt_over_model_limit(budget),
    maskWithoutInstruction: state.materialIdMasks.some((mask) => mask.instructionText.trim() === ""),
    generating,
    promptBlank: state.prompt.trim() === "",
    cameraInForce,
    presetActive: personalPresetActive || state.activePresetSelections().length > 0,
    hasMasks: state.materialIdMasks.length > 0,
    failed: state.status === "error",
    errorCode: state.errorCode,
  };
  const credits = estimate_image_credits(
    models,
    model.id,
    state.parameters.imageSize,
    model.supportsThinkingLevel ? state.parameters.thinkingLevel : "",
    state.parameters.modelParams,
    measurement.state === "done" ? measurement.megapixels : null,
    files.length > 0,
  );
  const notes = generate_notes(facts);
  const statusId = useId();

  return (
    <div data-slot="generate-section" className="flex flex-col gap-2">
      {notes.map((note) => (
        <p key={note} data-note={note} className="text-xs text-muted-foreground">
          {note === "regionalImageRequired"
            ? t("controlsPanel.regionalImageRequired")
            : note === "measuringInputs"
              ? t("controlsPanel.inputPriceLoading")
              : t("controlsPanel.inputPriceFailed")}
        </p>
      ))}
      {credits !== null && (
        <Badge variant="secondary" className="self-end" data-slot="credit-estimate">
          {t("controlsPanel.creditsCost", { credits })}
        </Badge>
      )}
      <Button
        data-generate-button
        aria-describedby={statusId}
        disabled={generate_disabled(facts)}
        onClick={() => void generate_image()}
      >
        {generating ? (
          <>
            <LoaderCircle aria-hidden className="size-4 animate-spin" />
            {t("common.generating")}
          </>
        ) : (
          t("tools.generate.label")
        )}
      </Button>
      <div id={statusId} data-slot="generate-messages" className="flex flex-col gap-2 text-sm">
        {generate_messages(facts).map((message) => {
          switch (message) {
            case "serverUnavailable":
              return <p key={message}>{t("controlsPanel.serverUnavailable")}</p>;
            case "accountRequired":
              return (
                <div key={message} className="flex flex-col gap-1">
                  <p>{t("controlsPanel.accountRequired")}</p>
                  <Button variant="outline" size="sm" onClick={() => useNavigationStore.getState().setActiveView("account")}>
                    {t("controlsPanel.connectAccountButton")}
                  </Button>
                </div>
              );
            case "noGalleryFolder":
              return <p key={message}>{t("saveToGallery.setFolderFirst")}</p>;
            case "error":
              return (
                <div key={message} className="flex flex-col gap-1 text-destructive" role="alert">
                  <p>{state.errorMessage}</p>
                  {state.errorCode === "insufficient_credits" && (
                    <Button variant="outline" size="sm" onClick={() => void openExternal(PRICING_PAGE).catch(() => undefined)}>
                      {t("controlsPanel.buyCreditsButton")}
                    </Button>
                  )}
                </div>
              );
            case "referencesNotSupported":
            case "promptTooLong":
            case "promptOverModelLimit":
            case "maskNeedsInstruction":
              return (
                <p key={message} className="text-destructive">
                  {t(`controlsPanel.${message}`)}
                </p>
              );
          }
        })}
      </div>
    </div>
  );
}

export function ImageGenerationControls() {
  useChoicesKeptValid();
  const model = useSelectedImageModel();
  const generating = useImageGenerating();
  return (
    // The form scrolls above a footer that keeps the button and its price in view, as the
    // other generation views do.
    <div data-slot="image-generation-controls" className="flex h-full min-h-0 flex-col border-s">
      <div data-slot="image-generation-form" className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
        <ImageModelPicker />
        <ImagePromptField />
        <ReferencesSection model={model} />
        <CameraSection model={model} generating={generating} />
        <ImageParametersPanel model={model} />
      </div>
      <div data-slot="image-generation-footer" className="border-t p-4">
        <GenerateSection model={model} />
      </div>
    </div>
  );
}

export function useImageGenerating(): boolean {
  return useImageGenerationStore((s) => s.status === "generating");
}
