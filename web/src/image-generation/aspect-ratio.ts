// Aspect ratio texts ("16:9") and the choice of the ratio sent for "auto".

const RATIO = /^\s*(\d+(?:\.\d+)?|\.\d+)\s*:\s*(\d+(?:\.\d+)?|\.\d+)\s*$/;

export const AUTO_ASPECT_RATIO = "auto";

// width ÷ height for "w:h" of two positive decimal numbers; undefined for anything else.
export function parse_aspect_ratio(text: string): number | undefined {
  const match = RATIO.exec(text);
  if (!match) return undefined;
  const width = Number(match[1]);
  const height = Number(match[2]);
  if (!(width > 0) || !(height > 0)) return undefined;
  return width / height;
}

export function is_adaptive_ratio(text: string): boolean {
  return text.trim().toLowerCase() === "adaptive";
}

// The allowed entry closest to width ÷ height on a log scale; the earlier entry wins a tie.
export function nearest_aspect_ratio(width: number, height: number, allowed: readonly string[]): string | undefined {
  if (!(width > 0) || !(height > 0)) return undefined;
  const target = Math.log(width / height);
  let best: string | undefined;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (const entry of allowed) {
    const ratio = parse_aspect_ratio(entry);
    if (ratio === undefined) continue;
    const distance = Math.abs(Math.log(ratio) - target);
    if (distance < bestDistance) {
      best = entry;
      bestDistance = distance;
    }
  }
  return best;
}

// "Auto" needs a base image to measure and a ratio it can land on.
export function offers_auto_ratio(hasBaseImage: boolean, allowed: readonly string[]): boolean {
  return hasBaseImage && allowed.some((entry) => parse_aspect_ratio(entry) !== undefined);
}

// The decoded size, or undefined when the file is not an image that decodes to any pixels.
export async function read_image_size(file: Blob): Promise<{ width: number; height: number } | undefined> {
  try {
    const bitmap = await createImageBitmap(file);
    const { width, height } = bitmap;
    bitmap.close();
    return width > 0 && height > 0 ? { width, height } : undefined;
  } catch {
    return undefined;
  }
}

// The ratio a job is sent with: the chosen one, or for "auto" the model's ratio nearest to the
// base image, falling back to the model's default.
export async function resolve_aspect_ratio(
  chosen: string,
  baseImage: Blob | null,
  allowed: readonly string[],
  defaultRatio: string,
): Promise<string> {
  if (chosen !== AUTO_ASPECT_RATIO) return chosen;
  if (!baseImage) return defaultRatio;
  const size = await read_image_size(baseImage);
  if (!size) return defaultRatio;
  return nearest_aspect_ratio(size.width, size.height, allowed) ?? defaultRatio;
}
