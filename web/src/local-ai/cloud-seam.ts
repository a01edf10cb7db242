// What the cloud half of the local tools reads from the server link: the pricing catalogue's
// models, the account's status, the credit estimate, the server tool job and the model badges
// and description. The application root provides them (app/cloud-seam.ts); until the account,
// pricing and job features are there it provides NO_CLOUD, with which no tool has a cloud
// model and every tool runs on this computer only.

import { type ComponentType, createContext, useContext, useMemo } from "react";

export interface CloudParameterOption {
  value: string;
  labels?: Readonly<Record<string, string>> | null;
}

export interface CloudParameter {
  id: string;
  type?: string;
  default?: string | number | boolean | null;
  labels?: Readonly<Record<string, string>> | null;
  options?: readonly CloudParameterOption[] | null;
  min?: number | null;
  max?: number | null;
  step?: number | null;
}

export interface CloudModelCapabilities {
  // The cloud tool id the model serves ("upscale", "background-removal", "depth", "object-mask").
  tool?: string | null;
  downscalesOutput?: boolean;
  maxInputMegapixels?: number | null;
  maxInputBytes?: number | null;
  parameters?: readonly CloudParameter[] | null;
}

export interface CloudModel {
  id: string;
  displayName: string;
  featured?: boolean;
  isNew?: boolean;
  descriptions?: Readonly<Record<string, string>> | null;
  capabilities?: CloudModelCapabilities | null;
}

export interface ToolJobRequest {
  jobId: string;
  model: string;
  source: File;
  params: Readonly<Record<string, string>>;
  limits: CloudModelCapabilities;
  prompt?: string;
}

export interface ToolJobResult {
  file: File;
  interactionId: string | null;
}

export interface CloudSeam {
  // The pricing catalogue's models in catalogue order; null until the catalogue is fetched.
  usePricingModels: () => readonly CloudModel[] | null;
  // "connected" while an account key is connected.
  useAccountStatus: () => string;
  // The credits of one run, or null when they cannot be computed.
  estimateImageCredits: (
    models: readonly CloudModel[],
    modelId: string,
    mode: "",
    variant: "",
    params: Readonly<Record<string, string>>,
    inputMegapixels: number | undefined,
  ) => number | null;
  // Submits a single-image tool job and waits for its result; rejects with the server's error.
  runToolJob: (request: ToolJobRequest) => Promise<ToolJobResult>;
  ModelBadges: ComponentType<{ modelId: string }> | null;
  ModelDescription: ComponentType<{ modelId: string }> | null;
}

const noModels = () => null;
const notConnected = () => "disconnected";

export const NO_CLOUD: CloudSeam = {
  usePricingModels: noModels,
  useAccountStatus: notConnected,
  estimateImageCredits: () => null,
  runToolJob: () => Promise.reject(new Error("no cloud tool service")),
  ModelBadges: null,
  ModelDescription: null,
};

export const CloudSeamContext = createContext<CloudSeam>(NO_CLOUD);

export function useCloudSeam(): CloudSeam {
  return useContext(CloudSeamContext);
}

// The catalogue's models that serve the tool, in catalogue order.
export function cloud_models_for(models: readonly CloudModel[] | null, tool: string): CloudModel[] {
  return (models ?? []).filter((model) => model.capabilities?.tool === tool);
}

export function useCloudModels(tool: string): CloudModel[] {
  const models = useCloudSeam().usePricingModels();
  return useMemo(() => cloud_models_for(models, tool), [models, tool]);
}
