// One edit or extension of the edit view's current file, from the gallery check to the new
// turn of the chain. The job counts as submitted from the moment it is remembered: a failure
// after that keeps it for recovery at the next start unless nothing can change its outcome.
//
// Only the run that started last writes into the store: a reset and a new run in the
// meantime leave the new run's progress alone. The result of a run whose file changed while
// it ran is saved but does not join the chain (addTurn drops it by the token).

import { useAccountStore } from "@/account";
import {
  ensure_gallery_folder,
  is_final_generation_error,
  read_video_file,
  run_video_edit_job,
  save_video_result,
  useActivityStore,
  usePendingJobsStore,
  video_metadata,
} from "@/generation";
import { i18n, translateBackendError } from "@/i18n";
import {
  VIDEO_EDIT_VIEW,
  assemble_extension,
  discard_extension,
  is_final_extension_error,
  prepare_extension,
  selected_turn,
  useVideoEditStore,
} from "@/media";
import { useNotificationStore } from "@/notifications";
import { personal_preset_selections, usePersonalPresetsStore } from "@/presets";
import { usePricingCatalogStore } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { video_capabilities, video_references_by_type } from "@/video-generation";
import { billed_seconds, current_apply_facts, video_edit_apply_enabled } from "./video-edit-price";

const text = (key: string) => i18n.t(key, { ns: ["video", "common"] });

// A failure whose text is already the one to show.
class ShownFailure extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ShownFailure";
  }
}

// The text a failure shows, and whether the job is over (its pending entry forgotten, its
// extension folder removed) or kept for recovery.
function edit_failure(error: unknown, extending: boolean, submitted: boolean): { message: string; final: boolean } {
  if (error instanceof ShownFailure) return { message: error.message, final: !submitted };
  // The extension cannot be assembled from this provider file, now or at any later start.
  if (submitted && extending && is_final_extension_error(error)) return { message: text("errors.failed"), final: true };
  const final = is_final_generation_error(error);
  if (extending && !final) return { message: text(submitted ? "extend.recovery" : "extend.requirements"), final: !submitted };
  return { message: translateBackendError(error, (key) => text(key), text("errors.failed")), final: final || !submitted };
}

let currentRun = 0;

export async function run_video_edit(addedSeconds: number): Promise<void> {
  if (!video_edit_apply_enabled(current_apply_facts(addedSeconds))) return;
  let folder: string;
  try {
    folder = await ensure_gallery_folder(useSettingsStore.getState().galleryFolder);
  } catch (error) {
    console.error("Gallery preflight failed before video edit", error);
    return;
  }

  const run = ++currentRun;
  const ours = () => run === currentRun;
  const store = () => useVideoEditStore.getState();
  const start = store();
  // The button's conditions held before the gallery check; they may not after it.
  if (start.status === "generating" || start.uploadPath === null) return;
  const jobId = crypto.randomUUID();
  const token = start.sourceToken;
  const extending = start.extensionMode;
  const uploadPath = start.uploadPath;
  const modelId = start.modelId;
  const capabilities = video_capabilities(usePricingCatalogStore.getState().models, modelId);
  const previousInteractionId = !extending && capabilities?.supportsMultiTurn === true ? start.previousInteractionId() : "";
  const continued = previousInteractionId !== "";
  const depthBase = selected_turn(start)?.depth ?? 0;
  const prompt = start.prompt.trim();
  const billed = billed_seconds(start);

  start.startGenerating();
  const metadata = video_metadata(prompt, modelId, undefined, "", extending ? billed + addedSeconds : billed, null);
  const viewResult = () => useNavigationStore.getState().setActiveView(VIDEO_EDIT_VIEW);
  useActivityStore.getState().begin({ id: jobId, operation: "video-edit", modelId, startedAt: Date.now(), viewResult });

  let submitted = false;
  try {
    const inputPath = extending ? await prepare_extension(uploadPath, jobId, addedSeconds) : uploadPath;
    if (store().sourceToken !== token) throw new ShownFailure(text("extend.sourceChanged"));
    const inputVideo = continued ? null : await read_video_file(inputPath);
    usePendingJobsStore.getState().remember({
      jobId,
      modality: "video",
      submittedAt: Date.now(),
      metadata: { ...metadata },
      ...(extending ? { videoExtension: true } : {}),
    });
    submitted = true;

    const references = video_references_by_type({
      subject: start.references.subject.map((image) => image.file),
      character: start.references.character.map((image) => image.file),
      style: start.references.style.map((image) => image.file),
    });
    const result = await run_video_edit_job(
      jobId,
      {
        prompt,
        model: modelId,
        inputVideo,
        previousInteractionId,
        avoid: start.avoid,
        presets: start.activePresetSelections(),
        personalPresetSelections: personal_preset_selections(usePersonalPresetsStore.getState()),
        params: { ...start.modelParams },
        objectImages: references.object,
        characterImages: references.character,
        styleImages: references.style,
        objectImageRoles: references.objectRoles,
      },
      extending ? addedSeconds : undefined,
      {
        onStage: (stage) => {
          if (ours()) store().setGenerationStage(stage);
        },
        onDownloadProgress: (progress) => {
          if (ours()) store().setResultDownloadProgress(progress);
        },
      },
    );
    let file = result.file;
    let interactionId = result.interactionId;
    if (extending) {
      file = await assemble_extension(jobId, file);
      interactionId = "";
    }
    void useAccountStore.getState().refreshCredits();

    let savedPath: string;
    try {
      savedPath = await save_video_result(folder, file, { ...metadata, generationId: interactionId === "" ? null : interactionId });
    } catch (error) {
      console.error("Failed to auto-save the edited video", error);
      throw new ShownFailure(text("saveToGallery.galleryUnavailable"));
    }

    const resultUrl = URL.createObjectURL(file);
    const turn = {
      prompt,
      path: savedPath,
      bytes: file.size,
      depth: continued ? depthBase + 1 : 1,
      resultUrl,
      interactionId,
    };
    if (ours()) store().addTurn(turn, token);
    else URL.revokeObjectURL(resultUrl);
    useNavigationStore.getState().setVideoResultUnseen(true);
    if (extending) await discard_extension(jobId);
    usePendingJobsStore.getState().forget(jobId);
    useActivityStore.getState().complete(jobId, { saveState: "saved", resultPath: savedPath });
    useNotificationStore.getState().show({ kind: "video", saveState: "saved", viewResult });
  } catch (error) {
    if (extending) console.error("Video extension failed", error);
    const { message, final } = edit_failure(error, extending, submitted);
    if (final) {
      if (extending) await discard_extension(jobId);
      usePendingJobsStore.getState().forget(jobId);
      useActivityStore.getState().fail(jobId, message);
    } else {
      useActivityStore.getState().awaitRecovery(jobId);
    }
    if (ours()) store().failGenerating(message);
  }
}
