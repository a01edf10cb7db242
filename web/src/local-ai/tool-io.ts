// How the tool views hand images to their native commands and take results back: the file's
// bytes exactly as stored, in standard Base64; the GPU choice as the settings hold it at the
// moment of the call; result PNGs as Files; failures as a translated text and a log line.

import { translateBackendError } from "@/i18n";
import { report_client_error } from "@/lib/client-log";
import { base64ToBytes, bytesToBase64 } from "@/platform/base64";
import { useSettingsStore } from "@/state/settings-store";

// Base64 of the bytes converted 8192 at a time; the same text as a one-pass encoding.
export function encode_base64_chunked(bytes: Uint8Array): string {
  return bytesToBase64(bytes, 8192);
}

export async function file_to_base64(file: Blob): Promise<string> {
  return encode_base64_chunked(new Uint8Array(await file.arrayBuffer()));
}

export function base64_to_png_file(text: string, name: string): File {
  return new File([base64ToBytes(text) as Uint8Array<ArrayBuffer>], name, { type: "image/png" });
}

// null lets the native side follow the GPU probe's recommendation.
export function current_use_gpu(): boolean | null {
  return useSettingsStore.getState().useGpu;
}

// The text a view shows for a failed run, after writing the failure to the app log.
export function tool_failure_text(
  error: unknown,
  t: (key: string) => string,
  fallback: string,
  logContext: string,
): string {
  report_client_error(logContext, error);
  return translateBackendError(error, t, fallback);
}
