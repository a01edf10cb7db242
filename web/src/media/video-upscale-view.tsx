// The video upscale view: an MP4 chosen from disk is quoted against a server upscale model,
// sent as it is, and the saved result shown against it. The main area plays the result (else
// the source) or wipes the two against each other; the side panel holds the model, the
// source, the model's settings and, at its foot, what stands in the way of a run, the price
// and the run button.

import { FolderOpenIcon, XIcon } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Label } from "@/components/ui/label";
import { GenerationProgressOverlay } from "@/generation";
import { useVideoStrings } from "@/i18n";
import { ViewPlaceholder } from "@/shell/view-placeholder";
import { ModelParameterSelects, ModelSelect, type ModelSelectOption } from "@/image-generation";
import { type PricingModel, usePricingModels } from "@/pricing";
import { useSettingsStore } from "@/state/settings-store";
import { useAssetAddress } from "./asset-address";
import { VideoCompare } from "./video-compare";
import {
  UPSCALE_UPLOAD_CAP_BYTES,
  estimate_video_upscale_credits,
  upscale_models,
  upscale_prompt_limit,
  upscale_source_problem,
} from "./video-upscale";
import { choose_upscale_source, is_creative_upscale, run_video_upscale } from "./video-upscale-flow";
import { useVideoUpscaleStore } from "./video-upscale-store";
import { VideoViewport } from "./video-viewport";

// A quote above this many credits is confirmed before the run.
export const UPSCALE_CONFIRM_ABOVE_CREDITS = 150;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The byte limit a model states (the upload cap without one) in megabytes, to one decimal
// rounded down, so that the limit shown is never more than the one applied.
export function upscale_limit_megabytes(model: PricingModel): number {
  const maxBytes = model.capabilities?.videoInput?.maxBytes;
  return Math.floor((finite(maxBytes) ? maxBytes : UPSCALE_UPLOAD_CAP_BYTES) / 100_000) / 10;
}

// The facts beside a model's name: its length limit (where it has one) and its byte limit.
export function upscale_model_facts(model: PricingModel): string[] {
  const maxSeconds = model.capabilities?.videoInput?.maxSeconds;
  return [...(finite(maxSeconds) ? [`${maxSeconds}s`] : []), `${upscale_limit_megabytes(model)} MB`];
}

// Until its catalogue texts are in, the view area pulses as it does while a module loads.
export function VideoUpscaleView() {
  const ready = useVideoStrings();
  return ready ? <UpscaleWorkspace /> : <ViewPlaceholder />;
}

function UpscaleWorkspace() {
  const { t } = useTranslation("video");
  const catalogue = usePricingModels();
  const models = useMemo(() => upscale_models(catalogue), [catalogue]);
  const state = useVideoUpscaleStore();
  const { modelId, params, prompt, source, resultPath, resultSource, busy, set } = state;
  const accountStatus = useAccountStore((s) => s.status);
  const balance = useAccountStore((s) => s.credits?.remaining ?? null);
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const [choosing, setChoosing] = useState(false);
  const [comparing, setComparing] = useState(false);
  const [confirming, setConfirming] = useState(false);

  // The stored model is one the catalogue no longer offers: the first upscale model takes its
  // place, with its own settings. Never while a run is using the stored one.
  useEffect(() => {
    if (busy || models.length === 0 || models.some((model) => model.id === modelId)) return;
    set({ modelId: models[0].id, params: {}, prompt: "" });
  }, [busy, models, modelId, set]);

  const model = models.find((entry) => entry.id === modelId) ?? null;
  const problem = model && source ? upscale_source_problem(model, source, params) : null;
  const price = estimate_video_upscale_credits(model, source, params);
  const creative = is_creative_upscale(modelId, params);
  const promptLimit = upscale_prompt_limit(model);
  const connected = accountStatus === "connected";
  const shortOfCredits = price !== null && balance !== null && balance < price;
  const canRun =
    model !== null &&
    source !== null &&
    price !== null &&
    connected &&
    balance !== null &&
    balance >= price &&
    !!galleryFolder &&
    !busy &&
    !choosing &&
    !(creative && prompt.length > promptLimit);

  // A question asked about one quote is not an answer for another.
  useEffect(() => setConfirming(false), [price, modelId, source, params]);

  const sourceUrl = useAssetAddress(source?.path ?? null);
  const resultUrl = useAssetAddress(resultPath);
  const resultSourceUrl = useAssetAddress(resultSource);

  const choose = async () => {
    setChoosing(true);
    try {
      if (await choose_upscale_source()) setComparing(false);
    } finally {
      setChoosing(false);
    }
  };

  const start = () => {
    if (!model || !source) return;
    setConfirming(false);
    void run_video_upscale({ modelId: model.id, params, prompt, source, galleryFolder });
  };

  const options: ModelSelectOption[] = models.map((entry) => ({
    id: entry.id,
    name: entry.displayName,
    facts: upscale_model_facts(entry),
  }));
  const maxSeconds = model?.capabilities?.videoInput?.maxSeconds;

  const chooseButton = (
    <Button variant="outline" onClick={() => void choose()} disabled={busy || choosing} data-action="choose-video">
      <FolderOpenIcon />
      {t("upscale.choose")}
    </Button>
  );

  let main;
  if (comparing && resultUrl && resultSourceUrl) {
    main = (
      <VideoCompare
        className="min-h-0 flex-1"
        before={{ url: resultSourceUrl, label: t("edit.source") }}
        after={{ url: resultUrl, label: t("edit.result") }}
      />
    );
  } else if (resultUrl ?? sourceUrl) {
    main = <VideoViewport className="min-h-0 flex-1" src={(resultUrl ?? sourceUrl) as string} />;
  } else {
    main = (
      <div data-slot="upscale-empty" className="flex flex-1 flex-col items-center justify-center gap-4 text-center">
        <p className="max-w-sm text-sm text-muted-foreground">{t("upscale.empty")}</p>
        {chooseButton}
      </div>
    );
  }

  return (
    <div data-view="video-upscale" className="flex h-full min-h-0 flex-1 overflow-hidden">
      <main className="relative flex min-w-0 flex-1 flex-col gap-3 p-4">
        {main}
        {resultPath && (
          <div data-slot="upscale-result-bar" className="flex items-center gap-2">
            <Button
              variant="outline"
              size="sm"
              aria-pressed={comparing}
              disabled={!resultSource}
              onClick={() => setComparing((on) => !on)}
            >
              {t("edit.compareWithSource")}
            </Button>
          </div>
        )}
        <GenerationProgressOverlay
          active={busy}
          stage={state.stage}
          startedAt={state.startedAt}
          downloadProgress={state.download}
          title={t("upscale.working")}
        />
      </main>

      <aside className="flex w-80 shrink-0 flex-col border-s">
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
          <h2 className="text-lg font-semibold">{t("upscale.title")}</h2>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="upscale-model">{t("upscale.model")}</Label>
            {models.length > 0 ? (
              <ModelSelect
                id="upscale-model"
                kind="video"
                value={modelId}
                options={options}
                disabled={busy}
                onValueChange={(id) => set({ modelId: id, params: {}, prompt: "" })}
              />
            ) : (
              <p className="text-sm text-muted-foreground">{t("upscale.noModels")}</p>
            )}
          </div>

          {chooseButton}

          {source && (
            <div data-slot="upscale-source" className="flex items-start gap-2 rounded-md border p-3 text-sm">
              <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                <span className="truncate font-medium" title={source.name}>
                  {source.name}
                </span>
                <span data-fact="dimensions" dir="ltr" className="text-start text-muted-foreground">
                  {source.width} × {source.height}
                </span>
                <span data-fact="seconds" dir="ltr" className="text-start text-muted-foreground">
                  {source.seconds.toFixed(2)} s
                </span>
                <span data-fact="megabytes" dir="ltr" className="text-start text-muted-foreground">
                  {(source.bytes / 1_000_000).toFixed(1)} MB
                </span>
              </div>
              <Button
                variant="ghost"
                size="icon-xs"
                aria-label={t("upscale.remove")}
                disabled={busy}
                onClick={() => {
                  set({ source: null, resultPath: null, resultSource: null });
                  setComparing(false);
                }}
              >
                <XIcon />
              </Button>
            </div>
          )}

          {model && finite(maxSeconds) && (
            <p data-slot="upscale-limits" className="text-xs text-muted-foreground">
              {t("upscale.limits", { seconds: maxSeconds, mb: upscale_limit_megabytes(model) })}
            </p>
          )}

          {model && (
            <ModelParameterSelects
              parameters={model.capabilities?.parameters ?? []}
              values={params}
              onChange={(id, value) => set({ params: { ...params, [id]: value } })}
            />
          )}

          {model && (
            <p data-slot="upscale-mode" className="text-xs text-muted-foreground">
              {t(creative ? "upscale.creative" : "upscale.precise")}
            </p>
          )}
          {model && creative && (
            <textarea
              aria-label={t("upscale.prompt")}
              placeholder={t("upscale.prompt")}
              value={prompt}
              maxLength={promptLimit}
              onChange={(event) => set({ prompt: event.target.value })}
              className="border-input bg-transparent min-h-20 w-full resize-y rounded-md border px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
            />
          )}
        </div>

        <div data-slot="upscale-footer" className="flex flex-col gap-2 border-t p-4 text-sm">
          {(problem || state.error) && (
            <p role="alert" dir="auto" data-slot="upscale-error" className="text-destructive">
              {problem ? t(`upscale.errors.${problem}`) : state.error}
            </p>
          )}
          {!connected && <p className="text-muted-foreground">{t("toolEngine.connectAccount")}</p>}
          {shortOfCredits && <p className="text-destructive">{t("backendErrors.insufficientCredits")}</p>}
          {!galleryFolder && <p className="text-muted-foreground">{t("upscale.gallery")}</p>}
          {price !== null && (
            <div data-slot="upscale-price" className="flex flex-col gap-0.5">
              <span className="font-medium">{t("upscale.credits", { amount: price })}</span>
              <span className="text-xs text-muted-foreground">{t("upscale.rounded")}</span>
            </div>
          )}
          <Button
            data-action="run-upscale"
            disabled={!canRun}
            onClick={() => (price !== null && price > UPSCALE_CONFIRM_ABOVE_CREDITS ? setConfirming(true) : start())}
          >
            {busy ? t("upscale.working") : t("upscale.run")}
          </Button>
        </div>
      </aside>

      <Dialog open={confirming} onOpenChange={setConfirming}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t("upscale.title")}</DialogTitle>
            <DialogDescription>{t("upscale.confirm")}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirming(false)}>
              {t("upscale.cancel")}
            </Button>
            <Button onClick={start}>{t("upscale.run")}</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
