// What the video upscale view does when the user chooses a clip and when they start an
// upscale. Both run against the stores and remember the workspace-reset epoch they began in:
// once a reset has moved it on, they stop writing into the upscale store (the job itself, once
// submitted, still ends in the gallery and the activity centre).

import { useAccountStore } from "@/account";
import {
  UnreadableResultError,
  describe_video_file,
  ensure_gallery_folder,
  is_final_generation_error,
  pick_video_file,
  read_video_file,
  run_video_edit_job,
  save_video_result,
  useActivityStore,
  usePendingJobsStore,
  video_metadata,
} from "@/generation";
import { failureTextOf, i18n } from "@/i18n";
import { useNotificationStore } from "@/notifications";
import { useNavigationStore } from "@/state/navigation-store";
import { request_conform_plan } from "./conform-bridge";
import type { UpscaleParams, UpscaleSource } from "./video-upscale";
import { useVideoUpscaleStore } from "./video-upscale-store";

const t = (key: string) => i18n.t(key, { ns: "video" });

// A re-measured length may differ from the first by this much and still be the same file.
export const SOURCE_SECONDS_TOLERANCE = 0.001;

// The creative mode exists for one model only: with it, the prompt is shown and sent.
export const CREATIVE_UPSCALE_MODEL_ID = "flux-video-upscale";
export const is_creative_upscale = (modelId: string, params: UpscaleParams) =>
  modelId === CREATIVE_UPSCALE_MODEL_ID && params.creativity === "1";

const currentEpoch = () => useNavigationStore.getState().sessionResetEpoch;
// A result that is no video has no text of its own to show; a native code is shown as its
// text, the server's sentence as it came.
const failureText = (error: unknown) =>
  error instanceof UnreadableResultError ? t("errors.failed") : failureTextOf(error, (key) => i18n.t(key), t("errors.failed"));

// Measures a file as the upscale view keeps it: its bytes from the file system, its size and
// length from the native planner (no limits given, so it only measures).
async function measure(path: string): Promise<UpscaleSource> {
  const file = await describe_video_file(path);
  return measured(file, await request_conform_plan(path));
}

function measured(file: { path: string; name: string; bytes: number }, plan: Awaited<ReturnType<typeof request_conform_plan>>) {
  return {
    path: file.path,
    name: file.name,
    bytes: file.bytes,
    width: plan.source_width,
    height: plan.source_height,
    seconds: plan.source_seconds,
  };
}

export const is_mp4_name = (name: string) => name.toLowerCase().endsWith(".mp4");

// The chooser, then the measurement. Answers whether a new source was set, so that the view
// can close its comparison.
export async function choose_upscale_source(): Promise<boolean> {
  const epoch = currentEpoch();
  const store = useVideoUpscaleStore;
  // A choice made while an upscale runs, or after a reset, is not the view's any more.
  const mayWrite = () => currentEpoch() === epoch && !store.getState().busy;
  try {
    const file = await pick_video_file(t("upscale.choose"), t("upscale.allFiles"));
    if (!file) return false;
    if (!is_mp4_name(file.name)) {
      if (mayWrite()) store.getState().set({ error: t("upscale.errors.mp4") });
      return false;
    }
    const source = measured(file, await request_conform_plan(file.path));
    if (!mayWrite()) return false;
    store.getState().set({ source, resultPath: null, resultSource: null, error: null });
    return true;
  } catch (error) {
    if (mayWrite()) store.getState().set({ error: failureText(error) });
    return false;
  }
}

// Whether a file measured again is still the one the quote was made for.
export function same_upscale_source(chosen: UpscaleSource, now: UpscaleSource): boolean {
  return (
    chosen.bytes === now.bytes &&
    chosen.width === now.width &&
    chosen.height === now.height &&
    Math.abs(chosen.seconds - now.seconds) <= SOURCE_SECONDS_TOLERANCE
  );
}

export interface UpscaleRequest {
  modelId: string;
  params: UpscaleParams;
  // The prompt as typed; sent trimmed, and only in creative mode.
  prompt: string;
  source: UpscaleSource;
  galleryFolder: string | null;
}

// Runs one upscale from the preparation to the saved result, or to the failure shown in the
// view. The job counts as submitted from the moment it is remembered: a failure after that
// keeps it for recovery unless the failure is final.
export async function run_video_upscale(request: UpscaleRequest): Promise<void> {
  const epoch = currentEpoch();
  const live = () => currentEpoch() === epoch;
  const write = (values: Parameters<ReturnType<typeof useVideoUpscaleStore.getState>["set"]>[0]) => {
    if (live()) useVideoUpscaleStore.getState().set(values);
  };
  const jobId = crypto.randomUUID();
  const { modelId, params, source } = request;
  const prompt = is_creative_upscale(modelId, params) ? request.prompt.trim() : "";
  let savedPath: string | null = null;

  // One action for the activity entry and the completion notice: the view itself while it
  // still shows this result, else the gallery at the saved file.
  const viewResult = () => {
    const navigation = useNavigationStore.getState();
    const shown = live() && savedPath !== null && useVideoUpscaleStore.getState().resultPath === savedPath;
    if (savedPath !== null && !shown) navigation.openGalleryAt(savedPath);
    else navigation.setActiveView("video-upscale");
  };

  write({ busy: true, stage: "preparing", startedAt: Date.now(), error: null, download: null });
  useActivityStore.getState().begin({ id: jobId, operation: "video-upscale", modelId, startedAt: Date.now(), viewResult });
  let submitted = false;
  try {
    const folder = await ensure_gallery_folder(request.galleryFolder);
    // The quote was made for the file as it was chosen; one changed since is not uploaded.
    if (!same_upscale_source(source, await measure(source.path))) throw new Error(t("upscale.sourceChanged"));
    const inputVideo = await read_video_file(source.path);
    if (!live()) throw new Error(t("upscale.sourceChanged"));

    const metadata = video_metadata(prompt, modelId, undefined, "", source.seconds, null);
    usePendingJobsStore.getState().remember({ jobId, modality: "video", submittedAt: Date.now(), metadata: { ...metadata } });
    submitted = true;
    const result = await run_video_edit_job(
      jobId,
      { model: modelId, prompt, inputVideo, params: { ...params } },
      undefined,
      {
        onStage: (stage) => write({ stage }),
        onDownloadProgress: (download) => write({ download }),
      },
    );
    write({ stage: "saving" });
    savedPath = await save_video_result(folder, result.file, { ...metadata });
    write({ resultPath: savedPath, resultSource: source.path });
    usePendingJobsStore.getState().forget(jobId);
    useActivityStore.getState().complete(jobId, { saveState: "saved", resultPath: savedPath, viewResult });
    useNotificationStore.getState().show({ kind: "video", saveState: "saved", viewResult });
  } catch (error) {
    const message = failureText(error);
    if (!submitted || is_final_generation_error(error)) {
      usePendingJobsStore.getState().forget(jobId);
      useActivityStore.getState().fail(jobId, message);
    } else {
      useActivityStore.getState().awaitRecovery(jobId);
    }
    write({ error: message });
  } finally {
    write({ busy: false });
    void useAccountStore.getState().refreshCredits();
  }
}
