// One video generation from the view's current form. The job enters the store (up to three
// run at once), is remembered and gets its activity entry before anything is sent; its result
// becomes the shown clip unless one is already shown, and is saved into the gallery. A failure
// either forgets the job (final) or leaves it for recovery.

import {
  GenerationPreflightError,
  run_generation,
  run_video_job,
  save_video_result,
  video_metadata,
} from "@/generation";
import { i18n, translateBackendError } from "@/i18n";
import { personal_preset_selections, usePersonalPresetsStore } from "@/presets";
import { usePricingCatalogStore } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { job_beats } from "./beats";
import { video_model_list } from "./models";
import { video_references_by_type } from "./reference-categories";
import { useVideoGenerationStore } from "./video-generation-store";

export const VIDEO_VIEW = "video-generate";

export async function generate_video(): Promise<void> {
  const form = useVideoGenerationStore.getState();
  const entry = video_model_list(usePricingCatalogStore.getState().models).find((model) => model.id === form.modelId);
  const capabilities = entry?.capabilities ?? null;
  const beats = job_beats(form, capabilities);
  const declared = new Set((capabilities?.parameters ?? []).map((parameter) => parameter.id));
  const params = Object.fromEntries(Object.entries(form.modelParams).filter(([id]) => declared.has(id)));
  const references = video_references_by_type({
    subject: form.references.subject.map((image) => image.file),
    character: form.references.character.map((image) => image.file),
    style: form.references.style.map((image) => image.file),
  });
  // The prompt the job is given, and the one its record keeps: none when beats describe the clip.
  const prompt = beats !== null ? "" : form.prompt.trim();
  const modelLabel = entry?.displayName ?? form.modelId;
  let jobId: string | null = null;
  const showJob = () => {
    if (jobId !== null) useVideoGenerationStore.getState().selectJob(jobId);
    useNavigationStore.getState().setActiveView(VIDEO_VIEW);
  };

  try {
    await run_generation({
      galleryFolder: useSettingsStore.getState().galleryFolder,
      modality: "video",
      operation: "video-generation",
      modelId: form.modelId,
      metadata: { ...video_metadata(prompt, form.modelId, beats?.map((beat) => beat.text), form.aspectRatio, form.durationSeconds, null) },
      kind: "video",
      viewResult: showJob,
      run: (id) => {
        jobId = id;
        const store = useVideoGenerationStore.getState();
        store.beginJob({ id, modelId: form.modelId, modelLabel, durationSeconds: form.durationSeconds });
        return run_video_job(
          id,
          {
            prompt,
            model: form.modelId,
            aspectRatio: form.aspectRatio,
            durationSeconds: form.durationSeconds,
            ...(form.resolution !== "" ? { resolution: form.resolution } : {}),
            ...(beats !== null ? { beats } : {}),
            params,
            avoid: form.avoid,
            previousInteractionId: "",
            firstFrame: form.firstFrame?.file ?? null,
            lastFrame: form.lastFrame?.file ?? null,
            objectImages: references.object,
            characterImages: references.character,
            styleImages: references.style,
            objectImageRoles: references.objectRoles,
            referenceVideos: form.referenceVideos,
            referenceAudios: form.referenceAudios,
            presets: form.activePresetSelections(),
            personalPresetSelections: personal_preset_selections(usePersonalPresetsStore.getState()),
          },
          {
            onStage: (stage) => useVideoGenerationStore.getState().updateJobTransfer(id, stage),
            onDownloadProgress: (progress) => useVideoGenerationStore.getState().updateJobTransfer(id, "downloading", progress),
          },
        );
      },
      showResult: (result) => {
        if (jobId !== null) useVideoGenerationStore.getState().completeJob(jobId, result.file);
        useNavigationStore.getState().setVideoResultUnseen(true);
      },
      save: async (folder, file, metadata) => {
        const path = await save_video_result(folder, file, metadata);
        if (jobId !== null) useVideoGenerationStore.getState().setJobResultPath(jobId, path);
        return path;
      },
    });
  } catch (error) {
    if (error instanceof GenerationPreflightError) {
      console.error("Gallery preflight failed before video generation", error.cause);
      return;
    }
    const t = i18n.t.bind(i18n) as (key: string) => string;
    const message = translateBackendError(error, t, t("video:errors.failed"));
    console.error("Video generation failed", error);
    if (jobId !== null) useVideoGenerationStore.getState().failJob(jobId, message);
  }
}
