// The model choice of the generation views: the closed control shows the chosen model with
// its badges and facts; the list adds each model's description and why it may be disabled.

import { AudioLines, Box, Image, Video } from "lucide-react";
import { Fragment } from "react";
import { useTranslation } from "react-i18next";
import { Select, SelectContent, SelectItem, SelectTrigger } from "@/components/ui/select";
import { ModelBadges, usePricingModels } from "@/pricing";

export interface ModelSelectOption {
  id: string;
  name: string;
  facts: readonly string[];
  description?: string;
  disabled?: boolean;
  disabledNote?: string;
}

export type ModelKind = "image" | "video" | "audio" | "3d";

const KIND_ICONS = { image: Image, video: Video, audio: AudioLines, "3d": Box } as const;

export interface ModelSelectProps {
  id?: string;
  value: string;
  options: readonly ModelSelectOption[];
  kind: ModelKind;
  onValueChange: (id: string) => void;
  disabled?: boolean;
}

// The catalogue's description of a model in the interface language (English falls back to the
// model's plain description).
function useCatalogueDescription() {
  const models = usePricingModels();
  const { i18n } = useTranslation();
  const language = i18n.language.split("-")[0] === "fa" ? "fa" : "en";
  return (id: string) => {
    const model = models?.find((entry) => entry.id === id);
    return model?.descriptions?.[language] ?? (language === "en" ? model?.description : undefined);
  };
}

// The facts wrap between words rather than widen the control past its panel. Each fact is
// isolated, so that a number with its word ("2 مرجع") and a list of Latin sizes each read in
// their own direction, and the facts keep their order in a right-to-left line.
function Facts({ facts }: { facts: readonly string[] }) {
  if (facts.length === 0) return null;
  return (
    <span data-slot="model-facts" className="text-xs whitespace-normal text-muted-foreground">
      {facts.map((fact, index) => (
        <Fragment key={index}>
          {index > 0 && " · "}
          <bdi>{fact}</bdi>
        </Fragment>
      ))}
    </span>
  );
}

export function ModelSelect({ id, value, options, kind, onValueChange, disabled }: ModelSelectProps) {
  const catalogueDescription = useCatalogueDescription();
  const Icon = KIND_ICONS[kind];
  const chosen = options.find((option) => option.id === value);
  return (
    <Select value={value} onValueChange={onValueChange} disabled={disabled}>
      <SelectTrigger id={id} data-slot="model-select" className="min-h-10 w-full data-[size=default]:h-auto">
        <span className="flex min-w-0 flex-1 items-center gap-2 text-start">
          <Icon aria-hidden className="size-4 shrink-0" />
          <span className="flex min-w-0 flex-col">
            <span className="flex flex-wrap items-center gap-1 font-medium">
              <span className="min-w-0 truncate">{chosen?.name ?? value}</span>
              {chosen && <ModelBadges modelId={chosen.id} />}
            </span>
            {chosen && <Facts facts={chosen.facts} />}
          </span>
        </span>
      </SelectTrigger>
      <SelectContent>
        {options.map((option) => {
          const description = option.description ?? catalogueDescription(option.id);
          return (
            <SelectItem key={option.id} value={option.id} disabled={option.disabled} data-model-option={option.id}>
              <span className="flex flex-col gap-0.5 py-0.5">
                <span className="flex items-center gap-1 font-medium">
                  {option.name}
                  <ModelBadges modelId={option.id} />
                </span>
                {option.disabled && option.disabledNote && <span className="text-xs text-destructive">{option.disabledNote}</span>}
                {description && <span className="text-xs text-muted-foreground whitespace-normal">{description}</span>}
                <Facts facts={option.facts} />
              </span>
            </SelectItem>
          );
        })}
      </SelectContent>
    </Select>
  );
}
