// The parameters of the chosen image model: aspect ratio, the model's own parameters, image
// size and (advanced mode) the thinking level.

import { useTranslation } from "react-i18next";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import type { ModelParameter } from "@/pricing";
import { useSettingsStore } from "@/state/settings-store";
import { AUTO_ASPECT_RATIO, is_adaptive_ratio, offers_auto_ratio, parse_aspect_ratio } from "./aspect-ratio";
import { useImageGenerationStore } from "./image-generation-store";
import { useImageWorkspaceStore } from "./image-workspace-store";
import type { ImageModelInfo } from "./models";

// A server-given label in the interface language, else English, else the fallback.
export function parameter_label(labels: Readonly<Record<string, string>> | null | undefined, language: string, fallback: string): string {
  return labels?.[language] ?? labels?.[language.split("-")[0]] ?? labels?.en ?? fallback;
}

function RatioOutline({ ratio }: { ratio: string }) {
  const value = parse_aspect_ratio(ratio);
  if (is_adaptive_ratio(ratio)) return <span aria-hidden data-outline="adaptive" className="size-4 border border-dashed border-current" />;
  if (value === undefined) return <span aria-hidden data-outline="plain" className="size-4 rounded-sm border border-current" />;
  const width = value >= 1 ? 16 : Math.max(3, Math.round(16 * value));
  const height = value >= 1 ? Math.max(3, Math.round(16 / value)) : 16;
  return <span aria-hidden data-outline="shape" className="rounded-[2px] border border-current" style={{ width, height }} />;
}

export interface ModelParameterSelectsProps {
  parameters: readonly ModelParameter[];
  values: Readonly<Record<string, string>>;
  onChange: (id: string, value: string) => void;
  hasVideoInput?: boolean;
  // Parameters whose select is shown but cannot be changed.
  disabledIds?: readonly string[];
}

export function ModelParameterSelects({ parameters, values, onChange, hasVideoInput = false, disabledIds = [] }: ModelParameterSelectsProps) {
  const { i18n } = useTranslation();
  const language = i18n.language;
  return (
    <>
      {parameters.map((parameter) => {
        const options = parameter.options.filter((option) => !(hasVideoInput && option.unavailableWithVideoInput === true));
        if (options.length === 0) return null;
        const value = values[parameter.id] ?? (parameter.default === null || parameter.default === undefined ? "" : String(parameter.default));
        const id = `model-parameter-${parameter.id}`;
        return (
          <div key={parameter.id} className="flex flex-col gap-1.5">
            <Label htmlFor={id}>{parameter_label(parameter.labels, language, parameter.id)}</Label>
            <Select value={value} onValueChange={(next) => onChange(parameter.id, next)} disabled={disabledIds.includes(parameter.id)}>
              <SelectTrigger id={id} className="w-full">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {options.map((option) => (
                  <SelectItem key={option.value} value={option.value}>
                    {parameter_label(option.labels, language, option.value)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
        );
      })}
    </>
  );
}

export function ImageParametersPanel({ model }: { model: ImageModelInfo }) {
  const { t } = useTranslation();
  const parameters = useImageGenerationStore((s) => s.parameters);
  const setParameter = useImageGenerationStore((s) => s.setParameter);
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const advanced = useSettingsStore((s) => s.uiMode === "advanced");
  const ratios = [...(offers_auto_ratio(hasBase, model.aspectRatios) ? [AUTO_ASPECT_RATIO] : []), ...model.aspectRatios];

  return (
    <section data-slot="image-parameters" className="flex flex-col gap-3">
      <h3 className="text-sm font-semibold">{t("parametersPanel.title")}</h3>
      {ratios.length > 0 && (
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">{t("parametersPanel.aspectRatio")}</span>
          <div role="radiogroup" aria-label={t("parametersPanel.aspectRatio")} className="grid grid-cols-4 gap-1.5">
            {ratios.map((ratio) => {
              const chosen = parameters.aspectRatio === ratio;
              return (
                <button
                  key={ratio}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  data-ratio={ratio}
                  onClick={() => setParameter("aspectRatio", ratio)}
                  className={cn(
                    "flex h-12 flex-col items-center justify-center gap-1 rounded-md border text-xs",
                    chosen ? "border-primary bg-primary/10" : "hover:bg-muted",
                  )}
                >
                  {ratio === AUTO_ASPECT_RATIO ? t("parametersPanel.aspectRatioAutoShort") : (
                    <>
                      <RatioOutline ratio={ratio} />
                      <span dir="ltr">{ratio}</span>
                    </>
                  )}
                </button>
              );
            })}
          </div>
        </div>
      )}
      <ModelParameterSelects
        parameters={model.parameters}
        values={parameters.modelParams}
        onChange={(id, value) => setParameter("modelParams", { ...parameters.modelParams, [id]: value })}
      />
      {model.imageSizes.length > 0 && (
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="image-size">{t("parametersPanel.imageSize")}</Label>
          <Select value={parameters.imageSize} onValueChange={(value) => setParameter("imageSize", value)}>
            <SelectTrigger id="image-size" className="w-full">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {model.imageSizes.map((size) => (
                <SelectItem key={size} value={size}>
                  {size}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      )}
      {advanced && model.supportsThinkingLevel && (
        <div className="flex items-center justify-between gap-2">
          <Label htmlFor="thinking-level">{t("parametersPanel.highThinkingLevel")}</Label>
          <Switch
            id="thinking-level"
            checked={parameters.thinkingLevel === "high"}
            onCheckedChange={(on) => setParameter("thinkingLevel", on ? "high" : "low")}
          />
        </div>
      )}
    </section>
  );
}
