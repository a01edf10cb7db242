// The steps a generation view takes around a runner: check the gallery folder, remember the
// job and open its activity entry, run it, show and save the result, then forget the job —
// or, when something failed, keep it for recovery unless the failure is final.

import { useAccountStore } from "@/account";
import { i18n } from "@/i18n";
import { useNotificationStore } from "@/notifications";
import { useActivityStore } from "./activity-store";
import { ensure_gallery_folder } from "./ensure-gallery-folder";
import { GenerationPreflightError, error_message, is_final_generation_error } from "./errors";
import type { JobResult } from "./job-api";
import type { ActivityOperation, JobMetadata, JobModality } from "./job-records";
import { usePendingJobsStore } from "./pending-jobs-store";
import type { Stage } from "./runners";

export interface GenerationRun {
  galleryFolder: string | null;
  modality: JobModality;
  operation: ActivityOperation;
  modelId: string;
  // The record to save with; its `generationId` is filled in from the result.
  metadata: JobMetadata;
  videoExtension?: boolean;
  // The notification's kind and the console line of a failed save.
  kind: "image" | "video";
  viewResult: () => void;
  run: (jobId: string) => Promise<JobResult>;
  showResult?: (result: JobResult) => void;
  save: (folder: string, file: File, metadata: JobMetadata) => Promise<string>;
  onStage?: (stage: Stage) => void;
}

export interface GenerationRunResult extends JobResult {
  jobId: string;
  resultPath: string;
}

const SAVE_FAILURE_LINES = { image: "Auto-save to gallery failed", video: "Failed to auto-save the video" } as const;

export async function run_generation(request: GenerationRun): Promise<GenerationRunResult> {
  let folder: string;
  try {
    folder = await ensure_gallery_folder(request.galleryFolder);
  } catch (error) {
    throw new GenerationPreflightError(error);
  }

  const jobId = crypto.randomUUID();
  const metadata = { ...request.metadata, generationId: null };
  const startedAt = Date.now();
  usePendingJobsStore.getState().remember({
    jobId,
    modality: request.modality,
    submittedAt: startedAt,
    metadata,
    ...(request.videoExtension ? { videoExtension: true } : {}),
  });
  useActivityStore.getState().begin({
    id: jobId,
    operation: request.operation,
    modelId: request.modelId,
    startedAt,
    viewResult: request.viewResult,
  });

  try {
    const result = await request.run(jobId);
    request.showResult?.(result);
    void useAccountStore.getState().refreshCredits();

    request.onStage?.("saving");
    let resultPath: string;
    try {
      resultPath = await request.save(folder, result.file, {
        ...metadata,
        generationId: result.interactionId === "" ? null : result.interactionId,
      });
    } catch (error) {
      console.error(SAVE_FAILURE_LINES[request.kind], error);
      throw new Error(i18n.t("saveToGallery.galleryUnavailable"));
    }

    usePendingJobsStore.getState().forget(jobId);
    useActivityStore.getState().complete(jobId, { saveState: "saved", resultPath, viewResult: request.viewResult });
    useNotificationStore.getState().show({ kind: request.kind, saveState: "saved", viewResult: request.viewResult });
    return { ...result, jobId, resultPath };
  } catch (error) {
    if (is_final_generation_error(error)) {
      usePendingJobsStore.getState().forget(jobId);
      useActivityStore.getState().fail(jobId, error_message(error));
    } else {
      useActivityStore.getState().awaitRecovery(jobId);
    }
    throw error;
  }
}
