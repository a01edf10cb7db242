// The engine choice of a tool view's side panel: the local-or-cloud toggle, the list of the
// tool's server models, and the chosen model's parameters.

import { CheckIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Slider } from "@/components/ui/slider";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { cn } from "@/lib/utils";
import { type CloudParameter, useCloudModels, useCloudSeam } from "./cloud-seam";
import { localized_label } from "./localized-label";
import type { EngineMode } from "./tool-engine";

export interface ToolEngineToggleProps {
  tool: string;
  mode: EngineMode;
  onModeChange: (mode: EngineMode) => void;
  // While the view runs.
  disabled?: boolean;
  // The processor cannot run the tool here.
  localUnavailable?: boolean;
}

// Nothing when the catalogue has no model for the tool: such a tool is local only.
export function ToolEngineToggle({ tool, mode, onModeChange, disabled = false, localUnavailable = false }: ToolEngineToggleProps) {
  const { t } = useTranslation();
  const models = useCloudModels(tool);
  if (models.length === 0) return null;
  return (
    <div data-slot="tool-engine-toggle" className="flex flex-col gap-1.5">
      <ToggleGroup
        type="single"
        variant="outline"
        spacing={0}
        className="w-full"
        value={mode}
        disabled={disabled}
        onValueChange={(value) => {
          if ((value === "local" || value === "cloud") && value !== mode) onModeChange(value);
        }}
      >
        <ToggleGroupItem value="local" className="flex-1" disabled={disabled || localUnavailable}>
          {t("toolEngine.local")}
        </ToggleGroupItem>
        <ToggleGroupItem value="cloud" className="flex-1">
          {t("toolEngine.cloud")}
        </ToggleGroupItem>
      </ToggleGroup>
      <p className="text-xs text-muted-foreground">
        {t(mode === "local" ? "toolEngine.localHint" : "toolEngine.cloudUploadsNotice")}
      </p>
    </div>
  );
}

export interface CloudModelPickerProps {
  tool: string;
  selectedId: string | null;
  onSelect: (id: string) => void;
  params: Readonly<Record<string, string>>;
  // The source's size, for the credit estimate.
  inputMegapixels?: number;
}

export function CloudModelPicker({ tool, selectedId, onSelect, params, inputMegapixels }: CloudModelPickerProps) {
  const { t } = useTranslation();
  const seam = useCloudSeam();
  const catalogue = seam.usePricingModels();
  const models = useCloudModels(tool);
  const { ModelBadges, ModelDescription } = seam;
  const selected = models.find((model) => model.id === selectedId);
  return (
    <div data-slot="cloud-model-picker" className="flex flex-col gap-2">
      {models.map((model) => {
        const chosen = model.id === selectedId;
        const credits = seam.estimateImageCredits(catalogue ?? [], model.id, "", "", params, inputMegapixels);
        return (
          <button
            key={model.id}
            type="button"
            data-slot="cloud-model"
            data-model-id={model.id}
            aria-pressed={chosen}
            onClick={() => onSelect(model.id)}
            className={cn(
              "flex w-full flex-col gap-1 rounded-lg border p-2.5 text-start text-sm transition-colors outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
              chosen ? "border-brand-border-soft bg-brand-soft" : "hover:bg-muted",
            )}
          >
            <span className="flex items-center gap-2">
              <CheckIcon
                aria-hidden="true"
                data-slot="cloud-model-check"
                className={cn("size-4 shrink-0 text-brand", !chosen && "invisible")}
              />
              <span data-slot="cloud-model-name" className="min-w-0 flex-1 truncate font-medium">
                {model.displayName}
              </span>
              {ModelBadges && <ModelBadges modelId={model.id} />}
              {credits !== null && (
                <span data-slot="cloud-model-credits" className="shrink-0 text-xs text-muted-foreground tabular-nums">
                  {t("toolEngine.creditsUnit", { count: credits })}
                </span>
              )}
            </span>
            {ModelDescription && (
              <span className="ps-6 text-xs text-muted-foreground">
                <ModelDescription modelId={model.id} />
              </span>
            )}
          </button>
        );
      })}
      {selected?.capabilities?.downscalesOutput && (
        <p data-slot="cloud-model-downscale" className="text-xs text-muted-foreground">
          {t("toolEngine.mayDownscale")}
        </p>
      )}
    </div>
  );
}

// A slider serves a parameter without options whose range is not empty (an absent bound
// counts as 0); every other parameter is a choice among its options.
export function parameter_control(parameter: CloudParameter): "slider" | "select" {
  const hasOptions = (parameter.options?.length ?? 0) > 0;
  return !hasOptions && (parameter.max ?? 0) > (parameter.min ?? 0) ? "slider" : "select";
}

export interface CloudParametersFormProps {
  parameters: readonly CloudParameter[] | null | undefined;
  values: Readonly<Record<string, string>>;
  onChange: (id: string, value: string) => void;
  disabled?: boolean;
}

const defaultText = (value: CloudParameter["default"]) => (value === null || value === undefined ? "" : String(value));

export function CloudParametersForm({ parameters, values, onChange, disabled = false }: CloudParametersFormProps) {
  const { i18n } = useTranslation();
  const language = i18n.language;
  if (!parameters || parameters.length === 0) return null;
  return (
    <div data-slot="cloud-parameters-form" className="flex flex-col gap-3">
      {parameters.map((parameter) => {
        const id = `cloud-parameter-${parameter.id}`;
        const label = localized_label(parameter.labels, language, parameter.id);
        const value = values[parameter.id] || defaultText(parameter.default);
        if (parameter_control(parameter) === "slider") {
          const min = parameter.min ?? 0;
          const max = parameter.max ?? 0;
          const step = parameter.step ? parameter.step : undefined;
          const number = value === "" || Number.isNaN(Number(value)) ? min : Number(value);
          return (
            <div key={parameter.id} className="flex flex-col gap-2">
              <div className="flex items-center justify-between gap-2">
                <Label id={id}>{label}</Label>
                <span data-slot="cloud-parameter-value" className="text-xs text-muted-foreground tabular-nums" dir="ltr">
                  {number}
                </span>
              </div>
              <Slider
                aria-labelledby={id}
                min={min}
                max={max}
                {...(step === undefined ? {} : { step })}
                value={[number]}
                disabled={disabled}
                onValueChange={([next]) => onChange(parameter.id, String(next))}
              />
            </div>
          );
        }
        return (
          <div key={parameter.id} className="flex flex-col gap-2">
            <Label id={id}>{label}</Label>
            <Select value={value} disabled={disabled} onValueChange={(next) => onChange(parameter.id, next)}>
              <SelectTrigger aria-labelledby={id} className="w-full">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {(parameter.options ?? []).map((option) => (
                  <SelectItem key={option.value} value={option.value}>
                    {localized_label(option.labels, language, option.value)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
        );
      })}
    </div>
  );
}
