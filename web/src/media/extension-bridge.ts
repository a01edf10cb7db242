// The interface side of the native video extension commands: the source's tail is prepared
// for the provider in the job's folder; the provider's answer is written to a temporary file,
// joined to the prepared source by the native side, and the joined MP4 read back. The
// temporary file is removed whatever happens.

import { GenerationError, read_video_file, write_provider_result_temp } from "@/generation";
import { assemble_video_extension, discard_video_extension, prepare_video_extension } from "@/platform/commands";
import * as fs from "@/platform/fs";

// The path of the tail clip to upload.
export function prepare_extension(source: string, jobId: string, addedSeconds: number): Promise<string> {
  return prepare_video_extension({ source, jobId, addedSeconds });
}

export async function assemble_extension(jobId: string, providerFile: Blob): Promise<File> {
  const providerPath = await write_provider_result_temp(providerFile);
  try {
    let assembled: string;
    try {
      assembled = await assemble_video_extension({ jobId, providerPath });
    } catch (error) {
      // The job is paid and done; another try would meet the same file.
      if (is_final_extension_error(error)) throw new GenerationError(error as string, { code: error as string });
      throw error;
    }
    return await read_video_file(assembled);
  } finally {
    await fs.remove(providerPath).catch(() => undefined);
  }
}

// Errors are ignored: the job is over either way, and nothing the caller does would remove
// a folder the native side could not.
export async function discard_extension(jobId: string): Promise<void> {
  await discard_video_extension({ jobId }).catch(() => undefined);
}

// A failure of the native extension after the job was submitted cannot be fixed by trying
// again: the source changed or the provider's file does not fit.
// Recognised both as the native command's code and as the job error assemble makes of it.
export function is_final_extension_error(error: unknown): boolean {
  const code = error instanceof GenerationError ? error.code : error;
  return typeof code === "string" && code.startsWith("EXTEND_");
}
