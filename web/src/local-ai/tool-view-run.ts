// What the tool views' runs share: the server run of the chosen model with the view's
// parameters, the log context naming that model (or "local"), and whether the view is still
// open when an answer arrives.

import { useEffect, useRef } from "react";
import type { CloudToolRun } from "./run-cloud-tool";
import type { ToolEngine } from "./tool-engine";

// The server run for the source with the engine's model, its parameters and its capabilities
// as limits; null while the tool runs on this computer.
export function cloud_run_of(engine: ToolEngine, source: File, prompt?: string): CloudToolRun | null {
  const model = engine.runningInCloud ? engine.cloudModel : undefined;
  if (!model) return null;
  return {
    source,
    modelId: model.id,
    params: engine.params,
    limits: model.capabilities ?? {},
    ...(prompt === undefined ? {} : { prompt }),
  };
}

// "upscale failed" → "upscale failed (model=<id>)", or "(model=local)" on this computer.
export function run_log_context(what: string, cloud: CloudToolRun | null): string {
  return `${what} (model=${cloud ? cloud.modelId : "local"})`;
}

// False once the view has closed.
export function useMountedRef(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
