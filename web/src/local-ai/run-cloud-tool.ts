// A tool run on a server model: one server tool job with a fresh id, whose result file comes
// back. A failure reaches the caller as the job client gave it.

import type { CloudModelCapabilities, CloudSeam } from "./cloud-seam";

export interface CloudToolRun {
  source: File;
  modelId: string;
  params: Readonly<Record<string, string>>;
  // The model's capabilities, which carry its input limits.
  limits: CloudModelCapabilities;
  prompt?: string;
}

export async function run_cloud_tool(runToolJob: CloudSeam["runToolJob"], run: CloudToolRun): Promise<File> {
  const { file } = await runToolJob({
    jobId: crypto.randomUUID(),
    model: run.modelId,
    source: run.source,
    params: run.params,
    limits: run.limits,
    ...(run.prompt === undefined ? {} : { prompt: run.prompt }),
  });
  return file;
}
