// What every list of server models shows beside a model's name from the pricing catalogue:
// the "Recommended" badge of a featured model and the "New" badge of a new one, and the
// model's description in Persian when the interface is Persian, else in English.

import { useTranslation } from "react-i18next";
import { Badge } from "@/components/ui/badge";
import type { PricingModel } from "./catalogue";
import { usePricingModels } from "./pricing-catalog-store";

// The description for the interface language ("fa", "fa-IR", "en", …); "" when there is none.
export function model_description(model: Pick<PricingModel, "descriptions"> | null | undefined, language: string): string {
  const text = language.split("-")[0] === "fa" ? model?.descriptions?.fa : model?.descriptions?.en;
  return typeof text === "string" ? text : "";
}

function useCatalogueModel(modelId: string): PricingModel | undefined {
  return usePricingModels()?.find((model) => model.id === modelId);
}

// Nothing when the model is neither featured nor new, or not in the catalogue.
export function ModelBadges({ modelId }: { modelId: string }) {
  const { t } = useTranslation();
  const model = useCatalogueModel(modelId);
  return (
    <>
      {model?.featured === true && <Badge variant="secondary">{t("modelPicker.recommended")}</Badge>}
      {model?.isNew === true && <Badge>{t("modelPicker.new")}</Badge>}
    </>
  );
}

// Nothing when the model has no description in that language.
export function ModelDescription({ modelId }: { modelId: string }) {
  const { i18n } = useTranslation();
  const text = model_description(useCatalogueModel(modelId), i18n.language);
  return text.trim() === "" ? null : <span data-slot="model-description">{text}</span>;
}
