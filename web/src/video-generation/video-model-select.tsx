// The video model choice. The generation view picks among the models that generate and keeps
// its choice in the video generation store; the edit view picks among the models that edit,
// keeps the choice in its own store and passes it in.

import { useEffect, useId, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { Label } from "@/components/ui/label";
import { ModelSelect, type ModelSelectOption } from "@/image-generation";
import { usePricingModels } from "@/pricing";
import { DEFAULT_VIDEO_MODEL_ID, type VideoModelEntry, video_models_for } from "./models";
import { useVideoGenerationStore } from "./video-generation-store";

const count = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function useVideoModels(): VideoModelEntry[] {
  const models = usePricingModels();
  return useMemo(() => video_models_for(models, "generate"), [models]);
}

export function useSelectedVideoModel(): VideoModelEntry | null {
  const list = useVideoModels();
  const id = useVideoGenerationStore((s) => s.modelId);
  return list.find((model) => model.id === id) ?? null;
}

// Whether the model chosen for video generation takes a last frame.
export function useSelectedVideoSupportsLastFrame(): boolean {
  return useSelectedVideoModel()?.capabilities.supportsLastFrame === true;
}

// The facts of a model's option: its resolutions (or its duration range), references, ratios,
// with `t` giving the video catalogue's texts. Edits with the default model come back at 720p
// whatever it generates at.
export function video_model_facts(model: VideoModelEntry, t: (key: string) => string, forEditing = false): string[] {
  const capabilities = model.capabilities;
  const resolutions = forEditing && model.id === DEFAULT_VIDEO_MODEL_ID ? ["720p"] : (capabilities.resolutions ?? []);
  const durations = capabilities.durationsSeconds ?? [];
  const facts: string[] = [];
  if (resolutions.length > 0) facts.push(resolutions.join(" · "));
  else if (durations.length > 0) facts.push(`${Math.min(...durations)}–${Math.max(...durations)}s`);
  facts.push(`${count(capabilities.maxTotalReferences)} ${t("params.refs")}`);
  facts.push(`${(capabilities.aspectRatios ?? []).length} ${t("params.aspectRatio")}`);
  return facts;
}

// The options of the edit choice: every model that edits, those that take no video disabled.
export function video_edit_model_options(models: readonly VideoModelEntry[], t: (key: string) => string): ModelSelectOption[] {
  return models.map((model) => {
    const takesVideo = model.capabilities.supportsVideoInput === true;
    return {
      id: model.id,
      name: model.displayName,
      facts: video_model_facts(model, t, true),
      ...(takesVideo ? {} : { disabled: true, disabledNote: t("edit.cannotEdit") }),
    };
  });
}

export interface VideoModelSelectGenerateProps {
  requiresVideoInput?: false;
}

export interface VideoModelSelectEditProps {
  // Lists the models that edit video instead of those that generate.
  requiresVideoInput: true;
  // The chosen model's id, kept by the caller.
  value: string;
  // Called with the id the user picks, and with the first model that takes video when the
  // chosen one is not among those listed (never while `running`).
  onValueChange: (id: string) => void;
  // True while a job of the caller runs: the choice then stays as it is.
  running: boolean;
}

export type VideoModelSelectProps = VideoModelSelectGenerateProps | VideoModelSelectEditProps;

export function VideoModelSelect(props: VideoModelSelectProps) {
  return props.requiresVideoInput === true ? <EditModelSelect {...props} /> : <GenerateModelSelect />;
}

function LabelledSelect({ options, value, onValueChange }: { options: ModelSelectOption[]; value: string; onValueChange: (id: string) => void }) {
  const { t } = useTranslation("video");
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={id}>{t("params.model")}</Label>
      <ModelSelect id={id} kind="video" value={value} options={options} disabled={options.length <= 1} onValueChange={onValueChange} />
    </div>
  );
}

function GenerateModelSelect() {
  const { t } = useTranslation("video");
  const models = useVideoModels();
  const value = useVideoGenerationStore((s) => s.modelId);
  const options = useMemo(() => models.map((model) => ({ id: model.id, name: model.displayName, facts: video_model_facts(model, t) })), [models, t]);
  return <LabelledSelect options={options} value={value} onValueChange={(next) => useVideoGenerationStore.getState().setModelId(next)} />;
}

function EditModelSelect({ value, onValueChange, running }: VideoModelSelectEditProps) {
  const { t } = useTranslation("video");
  const catalogue = usePricingModels();
  const models = useMemo(() => video_models_for(catalogue, "edit"), [catalogue]);
  const options = useMemo(() => video_edit_model_options(models, t), [models, t]);
  useEffect(() => {
    if (running || options.some((option) => option.id === value)) return;
    const first = options.find((option) => !option.disabled);
    if (first) onValueChange(first.id);
  }, [running, options, value, onValueChange]);
  return <LabelledSelect options={options} value={value} onValueChange={onValueChange} />;
}
