// The upscale view's calls and the rules its controls follow: the run on this computer or on a
// server model, the output-size estimate, the Lanczos reduction before an export, the progress
// counter, which runs are possible and which export sizes a result offers.

import { useEffect, useState } from "react";
import {
  UPSCALE_PROGRESS_EVENT,
  type UpscaleProgress,
  estimate_upscale_output_size,
  resize_image_lanczos,
  upscale_image,
} from "@/platform/commands";
import { listen } from "@/platform/events";
import type { UpscaleModel } from "@/state/settings-store";
import type { CloudModelCapabilities, CloudSeam } from "./cloud-seam";
import { run_cloud_tool } from "./run-cloud-tool";
import { base64_to_png_file, current_use_gpu, file_to_base64 } from "./tool-io";

export interface ImageSize {
  width: number;
  height: number;
}

export interface UpscaleResult {
  file: File;
  wasDownscaled: boolean;
  requestedSize: ImageSize;
  processedSize: ImageSize;
  outputSize: ImageSize;
}

export interface UpscaleSizeEstimate {
  processedSize: ImageSize;
  outputSize: ImageSize;
  willBeCapped: boolean;
}

export interface UpscaleChoice {
  model: UpscaleModel | null;
  useRestore: boolean;
  useSharpen: boolean;
}

export async function upscale_locally(file: File, { model, useRestore, useSharpen }: UpscaleChoice): Promise<UpscaleResult> {
  const answer = await upscale_image({
    imageBase64: await file_to_base64(file),
    model,
    useRestore,
    useSharpen,
    useGpu: current_use_gpu(),
  });
  return {
    file: base64_to_png_file(answer.imageBase64, `upscaled-${Date.now()}.png`),
    wasDownscaled: answer.wasDownscaled,
    requestedSize: { width: answer.requestedWidth, height: answer.requestedHeight },
    processedSize: { width: answer.processedWidth, height: answer.processedHeight },
    outputSize: { width: answer.outputWidth, height: answer.outputHeight },
  };
}

// Decodes the file and answers its pixel size.
export async function measure_image(file: Blob): Promise<ImageSize> {
  const bitmap = await createImageBitmap(file);
  try {
    return { width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}

export async function upscale_in_cloud(
  runToolJob: CloudSeam["runToolJob"],
  run: { source: File; modelId: string; params: Readonly<Record<string, string>>; limits: CloudModelCapabilities },
): Promise<UpscaleResult> {
  const file = await run_cloud_tool(runToolJob, run);
  const size = await measure_image(file);
  return { file, wasDownscaled: false, requestedSize: size, processedSize: size, outputSize: size };
}

export async function estimate_upscale_size(width: number, height: number, model: UpscaleModel | null): Promise<UpscaleSizeEstimate> {
  const answer = await estimate_upscale_output_size({ width, height, model });
  return {
    processedSize: { width: answer.processedWidth, height: answer.processedHeight },
    outputSize: { width: answer.outputWidth, height: answer.outputHeight },
    willBeCapped: answer.willBeCapped,
  };
}

// A PNG of the file with its long edge at most longEdge, under the file's name.
export async function resize_with_lanczos(file: File, longEdge: number): Promise<File> {
  const text = await resize_image_lanczos({ imageBase64: await file_to_base64(file), maxLongEdge: longEdge });
  return base64_to_png_file(text, file.name);
}

// The last progress of the running upscale. The listener stands from mount to unmount, so no
// payload of a run is missed; a run's start clears what the previous run left.
export function useUpscaleProgress(running: boolean): UpscaleProgress | null {
  const [progress, setProgress] = useState<UpscaleProgress | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let closed = false;
    void listen<UpscaleProgress>(UPSCALE_PROGRESS_EVENT, ({ payload }) => {
      if (!closed) setProgress(payload);
    }).then((remove) => {
      if (closed) remove();
      else unlisten = remove;
    });
    return () => {
      closed = true;
      unlisten?.();
    };
  }, []);
  // Cleared in the render that starts the run, so the old count is never shown for it.
  const [wasRunning, setWasRunning] = useState(running);
  if (running !== wasRunning) {
    setWasRunning(running);
    if (running) setProgress(null);
  }
  return running && wasRunning ? progress : null;
}

export interface RunConditions {
  hasSource: boolean;
  needsAccount: boolean;
  runningInCloud: boolean;
  running: boolean;
  choice: UpscaleChoice;
}

export function can_run_upscale({ hasSource, needsAccount, runningInCloud, running, choice }: RunConditions): boolean {
  if (!hasSource || needsAccount || running) return false;
  return runningInCloud || choice.model !== null || choice.useRestore || choice.useSharpen;
}

// The expected output: four times the source with a main model, the source itself without.
export function expected_output(source: ImageSize, model: UpscaleModel | null): ImageSize {
  const factor = model === null ? 1 : 4;
  return { width: source.width * factor, height: source.height * factor };
}

export type ExportSizeValue = "full" | "4096" | "2048";

export interface ExportChoice {
  value: ExportSizeValue;
  // The long edge of a reduced size; null for full size.
  longEdge: number | null;
  // "4K" or "2K"; null for full size.
  sizeLabel: string | null;
  width: number;
  height: number;
}

const REDUCED_SIZES = [
  { value: "4096", sizeLabel: "4K", longEdge: 4096 },
  { value: "2048", sizeLabel: "2K", longEdge: 2048 },
] as const;

// Full size, then each reduced size whose long edge is below the result's long side.
export function export_choices({ width, height }: ImageSize): ExportChoice[] {
  const longSide = Math.max(width, height);
  const choices: ExportChoice[] = [{ value: "full", longEdge: null, sizeLabel: null, width, height }];
  for (const size of REDUCED_SIZES) {
    if (size.longEdge >= longSide) continue;
    const scale = size.longEdge / longSide;
    choices.push({
      ...size,
      width: Math.max(1, Math.round(width * scale)),
      height: Math.max(1, Math.round(height * scale)),
    });
  }
  return choices;
}
