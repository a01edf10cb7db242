// The local calls of the background remover and the depth map: the file's bytes to the native
// task, its PNG answer back as a file named after the task and the moment it finished.

import { estimate_depth, remove_background } from "@/platform/commands";
import type { ModelTier } from "@/state/settings-store";
import { base64_to_png_file, current_use_gpu, file_to_base64 } from "./tool-io";

export async function remove_background_from_file(file: File, tier: ModelTier): Promise<File> {
  const text = await remove_background({ imageBase64: await file_to_base64(file), tier, useGpu: current_use_gpu() });
  return base64_to_png_file(text, `cutout-${Date.now()}.png`);
}

// Without inputSize the native side works at the tier's own size.
export async function estimate_depth_from_file(file: File, tier: ModelTier, inputSize?: number): Promise<File> {
  const text = await estimate_depth({
    imageBase64: await file_to_base64(file),
    tier,
    ...(inputSize === undefined ? {} : { inputSize }),
    useGpu: current_use_gpu(),
  });
  return base64_to_png_file(text, `depth-${Date.now()}.png`);
}

// The fast depth model works at 854 pixels; the quality one at its own size.
export function depth_input_size(tier: ModelTier): number | undefined {
  return tier === "fast" ? 854 : undefined;
}
