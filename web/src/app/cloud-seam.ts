// What the local tools' cloud half reads of the server link (see local-ai/cloud-seam.ts): the
// pricing catalogue's models in catalogue order, the account's status, the credit estimate,
// the server tool job of the job client (its retries, deadline and X-Job-Id) with the source
// fitted to the model's limits, and the model badges and description.

import { useAccountStore } from "@/account";
import { run_tool_job } from "@/generation";
import { IMAGE_FITTING } from "@/image-generation";
import type { CloudModelCapabilities, CloudSeam, ToolJobRequest, ToolJobResult } from "@/local-ai";
import { ModelBadges, ModelDescription, type PricingModel, estimate_image_credits, usePricingModels } from "@/pricing";

const useAccountStatus = (): string => useAccountStore((s) => s.status);

// The limits the job fits its source to; a limit the catalogue leaves out (or null) is none.
function input_limits({ maxInputMegapixels, maxInputBytes }: CloudModelCapabilities) {
  return {
    ...(typeof maxInputMegapixels === "number" ? { maxInputMegapixels } : {}),
    ...(typeof maxInputBytes === "number" ? { maxInputBytes } : {}),
  };
}

function runToolJob({ jobId, model, source, params, limits, prompt }: ToolJobRequest): Promise<ToolJobResult> {
  return run_tool_job(
    jobId,
    { model, source, params: { ...params }, limits: input_limits(limits), ...(prompt === undefined ? {} : { prompt }) },
    { fitting: IMAGE_FITTING },
  );
}

export const CLOUD_SEAM: CloudSeam = {
  usePricingModels,
  useAccountStatus,
  // The models handed back are the catalogue's own records, as usePricingModels gave them.
  estimateImageCredits: (models, modelId, resolution, thinkingLevel, params, inputMegapixels) =>
    estimate_image_credits(models as readonly PricingModel[], modelId, resolution, thinkingLevel, params, inputMegapixels),
  runToolJob,
  ModelBadges,
  ModelDescription,
};
