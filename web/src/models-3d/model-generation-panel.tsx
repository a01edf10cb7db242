// The side panel of the 3D view that creates a model with a server model: the model and its
// parameters, a text prompt or source images, the cost, and the job itself. The job client
// runs the job; the panel saves the GLB into the library with a "generated" record and shows
// it in the viewer. The view's own sections come in as children, between the form and the
// footer with the button.

import { ImagePlus, LoaderCircle, X } from "lucide-react";
import { type ReactNode, useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import {
  type DownloadProgress,
  type Stage,
  UnreadableResultError,
  error_message,
  is_final_generation_error,
  pending_3d_metadata,
  run_3d_job,
  useActivityStore,
  usePendingJobsStore,
} from "@/generation";
import { failureTextOf } from "@/i18n";
import { IMAGE_FITTING, ModelParameterSelects, ModelSelect, type ModelSelectOption, parameter_label } from "@/image-generation";
import { type ModelParameter, type PricingModel, usePricingModels } from "@/pricing";
import { useViewerModelStore } from "@/state/viewer-model-store";
import { ModelLibraryError } from "./glb";
import {
  type InputMode,
  add_sources,
  can_generate,
  chosen_model,
  credit_cost,
  enough_credits,
  image_rules,
  is_geometry_only,
  model_choice,
  model_parameters,
  parameter_values,
  prompt_limit,
  sends_prompt,
  with_built_in_texts,
} from "./generation-form";
import { library_error_text, save_library_model, validate_library_folder } from "./model-library";

export interface GenerationProgress {
  stage: Stage | null;
  startedAt: number | null;
  download: DownloadProgress | null;
}

export interface ModelGenerationPanelProps {
  onSaved?: () => void | Promise<void>;
  onProgressChange?: (progress: GenerationProgress) => void;
  children?: ReactNode;
}

const SOURCE_TYPES = "image/png,image/jpeg,image/webp";

const STAGE_KEYS: Record<Stage, string> = {
  preparing: "generationOverlay.stages.preparing",
  uploading: "threeD.uploading",
  generating: "threeD.generating",
  downloading: "threeD.downloading",
  saving: "generationOverlay.stages.saving",
};

// Each fact is a bidirectional isolate, so that a Latin word or a number range keeps its place
// in a right-to-left list.
const isolate = (text: string) => `\u2068${text}\u2069`;

function useFacts() {
  const { t, i18n } = useTranslation();
  const compact = new Intl.NumberFormat(i18n.language, { notation: "compact", maximumFractionDigits: 1 });
  return (model: PricingModel): string[] => {
    const parameters = model_parameters(model);
    const facts = [model.capabilities?.supportsImageInput ? t("threeD.textAndImage") : t("threeD.textInput")];
    if (parameters.some((p) => p.id === "enable_pbr")) facts.push("PBR");
    const faces = parameters.find((p) => p.id === "face_count");
    if (faces && typeof faces.min === "number" && typeof faces.max === "number") {
      facts.push(t("threeD.faceRange", { count: compact.format(faces.min), total: compact.format(faces.max) }));
    }
    return facts.map(isolate);
  };
}

function ParameterControl({
  parameter,
  value,
  disabled,
  onChange,
}: {
  parameter: ModelParameter;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  const { i18n } = useTranslation();
  const language = i18n.language;
  if (parameter.options.length > 0) {
    return (
      <ModelParameterSelects
        parameters={[parameter]}
        values={{ [parameter.id]: value }}
        onChange={(_id, next) => onChange(next)}
        disabledIds={disabled ? [parameter.id] : []}
      />
    );
  }
  const id = `model-3d-parameter-${parameter.id}`;
  const label = parameter_label(parameter.labels, language, parameter.id);
  const min = Number(parameter.min ?? 0);
  const max = Number(parameter.max ?? min);
  const step = Number(parameter.step ?? 1) || 1;
  const number = Number(value);
  const shown = Number.isFinite(number) ? number : min;
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-2 text-sm">
        <Label id={id}>{label}</Label>
        <span dir="ltr" className="text-xs text-muted-foreground" data-parameter-value={parameter.id}>
          {new Intl.NumberFormat(language).format(shown)}
        </span>
      </div>
      <Slider
        aria-labelledby={id}
        data-parameter={parameter.id}
        min={min}
        max={max}
        step={step}
        value={[shown]}
        disabled={disabled}
        onValueChange={([next]) => onChange(String(next))}
      />
    </div>
  );
}

export function ModelGenerationPanel({ onSaved, onProgressChange, children }: ModelGenerationPanelProps) {
  const { t, i18n } = useTranslation();
  const catalogue = usePricingModels();
  const connected = useAccountStore((s) => s.status === "connected");
  const balance = useAccountStore((s) => s.credits?.remaining ?? null);
  const facts = useFacts();
  const promptId = useId();
  const fileInput = useRef<HTMLInputElement>(null);
  const running = useRef(false);

  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [mode, setMode] = useState<InputMode>("text");
  const [prompt, setPrompt] = useState("");
  const [sources, setSources] = useState<File[]>([]);
  // The overrides belong to the model they were made for; another model starts from defaults.
  const [overrides, setOverrides] = useState<{ modelId: string | null; values: Record<string, string> }>({ modelId: null, values: {} });
  const [stage, setStage] = useState<Stage | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [download, setDownload] = useState<DownloadProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  const choice = model_choice(catalogue);
  const model = chosen_model(choice.models, selectedId);
  const chosenOverrides = model && overrides.modelId === model.id ? overrides.values : {};
  const values = parameter_values(model, chosenOverrides);
  const geometryOnly = is_geometry_only(values);
  const rules = image_rules(model);
  const imageInput = model?.capabilities?.supportsImageInput === true;
  const inputMode: InputMode = imageInput ? mode : "text";
  const maxPrompt = prompt_limit(model);
  const cost = credit_cost(catalogue, choice, model, values);
  const busy = stage !== null;
  const allowed = can_generate({
    fromCatalogue: choice.fromCatalogue,
    model,
    running: busy,
    mode: inputMode,
    prompt,
    sources: sources.length,
    rules,
  });
  const affordable = enough_credits(cost, balance);

  useEffect(() => {
    onProgressChange?.({ stage, startedAt, download });
  }, [onProgressChange, stage, startedAt, download]);

  const chooseModel = (id: string) => {
    setSelectedId(id);
    setOverrides({ modelId: id, values: {} });
  };

  const setParameter = (id: string, value: string) => {
    if (!model) return;
    setOverrides({ modelId: model.id, values: { ...chosenOverrides, [id]: value } });
  };

  const generate = async () => {
    if (!allowed || !affordable || !model || running.current) return;
    running.current = true;
    const withPrompt = sends_prompt(inputMode, rules.exclusive);
    const trimmed = prompt.trim();
    const sent = { ...values };
    setError(null);
    setDownload(null);
    setStartedAt(Date.now());
    setStage("preparing");
    let jobId: string | null = null;
    try {
      await validate_library_folder();
      jobId = crypto.randomUUID();
      const now = Date.now();
      const pending = pending_3d_metadata(model.id, now);
      usePendingJobsStore.getState().remember({ jobId, modality: "3d", submittedAt: now, metadata: { ...pending } });
      useActivityStore.getState().begin({ id: jobId, operation: "3d-generation", modelId: model.id, startedAt: now });
      const capabilities = model.capabilities;
      const result = await run_3d_job(
        jobId,
        {
          model: model.id,
          prompt: withPrompt ? prompt : "",
          sources: inputMode === "image" ? sources : [],
          exclusivePromptOrImage: rules.exclusive,
          maxImages: rules.maxImages,
          params: sent,
          limits: {
            ...(typeof capabilities?.maxInputMegapixels === "number" ? { maxInputMegapixels: capabilities.maxInputMegapixels } : {}),
            ...(typeof capabilities?.maxInputBytes === "number" ? { maxInputBytes: capabilities.maxInputBytes } : {}),
          },
        },
        { fitting: IMAGE_FITTING, onStage: setStage, onDownloadProgress: setDownload },
      );
      setStage("saving");
      const bytes = new Uint8Array(await result.file.arrayBuffer());
      const entry = await save_library_model(pending.name, bytes, {
        source: "generated",
        createdAt: Date.now(),
        model: model.displayName,
        ...(withPrompt ? { prompt: trimmed } : {}),
        inputMode,
        parameters: sent,
      });
      useViewerModelStore.getState().setModel({ name: entry.name, bytes, libraryId: entry.id });
      usePendingJobsStore.getState().forget(jobId);
      useActivityStore.getState().complete(jobId, { saveState: "saved" });
      await onSaved?.();
    } catch (cause) {
      if (jobId !== null) {
        if (is_final_generation_error(cause)) {
          usePendingJobsStore.getState().forget(jobId);
          useActivityStore.getState().fail(jobId, error_message(cause));
        } else {
          useActivityStore.getState().awaitRecovery(jobId);
        }
      }
      // A library refusal is shown with the library's own text, not its code; a folder
      // command's sentence and a native code with theirs; a result that is no model is the
      // generation's failure; the server's sentence as it came.
      setError(
        cause instanceof ModelLibraryError
          ? t(`threeD.${cause.code}`)
          : cause instanceof UnreadableResultError
            ? t("threeD.generationFailed")
            : (library_error_text(cause, t) ?? failureTextOf(cause, t, t("threeD.generationFailed"))),
      );
    } finally {
      setStage(null);
      setStartedAt(null);
      setDownload(null);
      running.current = false;
    }
  };

  const options: ModelSelectOption[] = choice.models.map((m) => ({ id: m.id, name: m.displayName, facts: facts(m) }));
  const showPrompt = sends_prompt(inputMode, rules.exclusive);

  return (
    <div data-slot="model-generation-panel" className="flex h-full min-h-0 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden">
        <fieldset disabled={busy} className="flex flex-col gap-3 border-b border-border p-4" data-testid="model-generation-form">
          <h3 className="text-sm font-medium">{t("threeD.create")}</h3>
          {model ? (
            <ModelSelect value={model.id} options={options} kind="3d" onValueChange={chooseModel} disabled={busy} />
          ) : (
            <p className="text-sm text-muted-foreground" data-note="no-model">
              {connected ? t("threeD.modelUnavailable") : t("threeD.connectToGenerate")}
            </p>
          )}
          {!choice.fromCatalogue && (
            <p className="rounded-md bg-muted p-2 text-xs text-muted-foreground" data-note="unavailable">
              {t("threeD.catalogPending")}
            </p>
          )}
          {model && (
            <>
              <ToggleGroup
                type="single"
                variant="outline"
                size="sm"
                spacing={0}
                value={inputMode}
                disabled={busy}
                onValueChange={(next) => next && setMode(next as InputMode)}
                className="w-full"
              >
                <ToggleGroupItem value="text" className="flex-1">
                  {t("threeD.textInput")}
                </ToggleGroupItem>
                <ToggleGroupItem value="image" className="flex-1" disabled={busy || !imageInput}>
                  {t("threeD.imageInput")}
                </ToggleGroupItem>
              </ToggleGroup>

              {showPrompt && (
                <div className="flex flex-col gap-1">
                  <textarea
                    id={promptId}
                    aria-label={t("threeD.promptPlaceholder")}
                    dir="auto"
                    value={prompt}
                    maxLength={maxPrompt}
                    placeholder={t("threeD.promptPlaceholder")}
                    onChange={(event) => setPrompt(event.target.value.slice(0, maxPrompt))}
                    className="border-input bg-transparent min-h-24 w-full resize-y rounded-md border px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
                  />
                  <div className="flex items-start justify-between gap-2 text-xs text-muted-foreground">
                    <span>{t("threeD.englishPromptHint")}</span>
                    <span dir="ltr" data-testid="prompt-count" className="shrink-0">
                      {prompt.length} / {maxPrompt}
                    </span>
                  </div>
                </div>
              )}

              {inputMode === "image" && (
                <div className="flex flex-col gap-2">
                  <input
                    ref={fileInput}
                    type="file"
                    accept={SOURCE_TYPES}
                    multiple={rules.maxImages > 1}
                    className="hidden"
                    data-testid="model-source-input"
                    onChange={(event) => {
                      const chosen = Array.from(event.target.files ?? []);
                      setSources((list) => add_sources(list, chosen, rules.maxImages));
                      event.target.value = "";
                    }}
                  />
                  <Button variant="outline" size="sm" onClick={() => fileInput.current?.click()}>
                    <ImagePlus /> {t("threeD.chooseImage")}{" "}
                    <span dir="ltr">
                      ({sources.length}/{rules.maxImages})
                    </span>
                  </Button>
                  {sources.length > 0 && (
                    <ul className="flex flex-col gap-1" data-testid="model-sources">
                      {sources.map((file, index) => (
                        <li key={`${index}-${file.name}`} className="flex items-center gap-2 rounded-md border border-border px-2 py-1 text-xs">
                          <span className="min-w-0 flex-1 truncate" dir="auto">
                            {file.name}
                          </span>
                          <Button
                            size="icon-xs"
                            variant="ghost"
                            aria-label={t("threeD.removeImage")}
                            title={t("threeD.removeImage")}
                            onClick={() => setSources((list) => list.filter((_, i) => i !== index))}
                          >
                            <X />
                          </Button>
                        </li>
                      ))}
                    </ul>
                  )}
                  <p className="text-xs text-muted-foreground">{t("threeD.imageTips")}</p>
                </div>
              )}

              {(choice.fromCatalogue ? model_parameters(model) : with_built_in_texts(model_parameters(model), i18n.language, t)).map((parameter) => (
                <ParameterControl
                  key={`${model.id}:${parameter.id}`}
                  parameter={parameter}
                  value={values[parameter.id] ?? ""}
                  disabled={busy || (geometryOnly && parameter.id === "enable_pbr")}
                  onChange={(value) => setParameter(parameter.id, value)}
                />
              ))}

              <p className="text-xs text-muted-foreground">{t("threeD.cloudNotice")}</p>
            </>
          )}
        </fieldset>
        {children}
      </div>

      <footer className="flex flex-col gap-2 border-t border-border p-4" data-testid="model-generation-footer">
        {cost !== null && (
          <p className="text-end text-xs text-muted-foreground" data-testid="model-credit-cost">
            {t("threeD.creditCost", { count: cost })}
          </p>
        )}
        <Button disabled={!allowed || !affordable} onClick={() => void generate()} data-generate-3d>
          {stage ? (
            <>
              <LoaderCircle aria-hidden className="size-4 animate-spin" />
              <span data-stage={stage}>{t(STAGE_KEYS[stage])}</span>
            </>
          ) : (
            t("threeD.generate")
          )}
        </Button>
        {!affordable && <p className="text-xs text-destructive">{t("threeD.insufficientCredits")}</p>}
        {error && (
          <p role="alert" dir="auto" className="text-xs text-destructive" data-testid="model-generation-error">
            {error}
          </p>
        )}
      </footer>
    </div>
  );
}
