// One image generation from the view's current state: the job is remembered and its activity
// entry opened before anything is sent, the result is shown and saved into the gallery, and a
// failure either forgets the job (final) or leaves it for recovery.

import { i18n, translateBackendError } from "@/i18n";
import {
  GenerationError,
  GenerationPreflightError,
  UnreadableResultError,
  image_metadata,
  run_generation,
  run_image_job,
  save_image_result,
} from "@/generation";
import { report_client_error } from "@/lib/client-log";
import { personal_preset_selections, usePersonalPresetsStore } from "@/presets";
import { usePricingCatalogStore } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { resolve_aspect_ratio } from "./aspect-ratio";
import { job_camera } from "./camera/camera-angle";
import { IMAGE_FITTING } from "./image-fitting";
import { useImageGenerationStore } from "./image-generation-store";
import { useImageWorkspaceStore } from "./image-workspace-store";
import { image_model_info } from "./models";
import { collect_active_render_passes, collect_references_by_api_type } from "./reference-counts";

export async function generate_image(): Promise<void> {
  const store = useImageGenerationStore.getState();
  const workspace = useImageWorkspaceStore.getState();
  const model = image_model_info(usePricingCatalogStore.getState().models, store.selectedModelId);
  const galleryFolder = useSettingsStore.getState().galleryFolder;
  const base = workspace.originalImage?.file ?? null;
  const { prompt, parameters } = store;
  const camera = job_camera(model.id, model.maxTotalReferences, base !== null);

  store.startGenerating();
  let saveFailed = false;
  try {
    await run_generation({
      galleryFolder,
      modality: "image",
      operation: "image-generation",
      modelId: model.id,
      metadata: {
        ...image_metadata(prompt, model.id, parameters, store.categoryEnabled, store.activeRenderPass, store.renderPassEnabled, null),
        ...(camera ? { camera } : {}),
      },
      kind: "image",
      viewResult: () => useNavigationStore.getState().setActiveView("generate"),
      run: async (jobId) => {
        const aspectRatio = await resolve_aspect_ratio(parameters.aspectRatio, base, model.aspectRatios, model.defaultAspectRatio);
        const references = collect_references_by_api_type(store);
        const generation = useImageGenerationStore.getState();
        return run_image_job(
          jobId,
          {
            prompt,
            model: model.id,
            aspectRatio,
            imageSize: model.imageSizes.length > 0 ? parameters.imageSize : "",
            ...(model.maxInputMegapixels !== undefined ? { maxInputMegapixels: model.maxInputMegapixels } : {}),
            params: parameters.modelParams,
            declaredParameterIds: model.parameters.map((parameter) => parameter.id),
            supportsThinkingLevel: model.supportsThinkingLevel,
            thinkingLevel: model.supportsThinkingLevel ? parameters.thinkingLevel : "",
            baseImage: base,
            objectImages: references.object,
            characterImages: references.character,
            styleImages: references.style,
            objectImageRoles: references.objectRoles,
            presets: store.activePresetSelections(),
            personalPresetSelections: personal_preset_selections(usePersonalPresetsStore.getState()),
            masks: store.materialIdMasks.map((mask) => ({ file: mask.file, instruction: mask.instructionText })),
            renderPasses: collect_active_render_passes(store).map((pass) => ({ id: pass.passId, file: pass.file })),
            camera: camera ? { ...camera } : null,
          },
          {
            fitting: IMAGE_FITTING,
            onStage: generation.setGenerationStage,
            onDownloadProgress: generation.setResultDownloadProgress,
          },
        );
      },
      showResult: (result) => {
        useImageWorkspaceStore.getState().setResultImage(result.file);
        if (result.interactionId !== "") useImageGenerationStore.getState().setLastInteractionId(result.interactionId);
      },
      onStage: (stage) => useImageGenerationStore.getState().setGenerationStage(stage),
      save: async (folder, file, metadata) => {
        try {
          return await save_image_result(folder, file, metadata);
        } catch (error) {
          saveFailed = !(error instanceof UnreadableResultError);
          throw error;
        }
      },
    });
    useImageGenerationStore.getState().finishGenerating();
  } catch (error) {
    const t = i18n.t.bind(i18n) as (key: string) => string;
    if (error instanceof GenerationPreflightError) {
      // Nothing was submitted and nothing was kept: the user has to choose a folder first.
      report_client_error("gallery preflight failed before image generation", error.cause);
      useImageGenerationStore.getState().failGenerating(t("saveToGallery.setFolderFirst"));
      return;
    }
    console.error("Generation failed", error);
    report_client_error(`image generation failed (model=${model.id})`, error);
    const message = saveFailed
      ? t("saveToGallery.galleryUnavailable")
      : translateBackendError(error, t, t("controlsPanel.generationFailed"));
    useImageGenerationStore.getState().failGenerating(message, error instanceof GenerationError ? (error.code ?? null) : null);
  }
}
