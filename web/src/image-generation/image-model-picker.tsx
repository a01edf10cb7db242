// The image model choice: every image model of the catalogue with its sizes, references and
// ratio count.

import { useTranslation } from "react-i18next";
import { usePricingModels } from "@/pricing";
import { useImageGenerationStore } from "./image-generation-store";
import { ModelSelect, type ModelSelectOption } from "./model-select";
import { type ImageModelInfo, image_model_list } from "./models";

// "1K · 2K", with a size that is a number of megapixels shown as "<n> MP".
export function image_model_facts(model: ImageModelInfo, refs: string, ratios: string): string[] {
  const sizes = model.imageSizes
    .map((size) => {
      const n = Number(size);
      return size.trim() !== "" && Number.isFinite(n) && n > 0 && n < 100 ? `${n} MP` : size;
    })
    .join(" · ");
  return [...(sizes ? [sizes] : []), `${model.maxTotalReferences} ${refs}`, `${model.aspectRatios.length} ${ratios}`];
}

export function ImageModelPicker() {
  const { t } = useTranslation();
  const models = usePricingModels();
  const selected = useImageGenerationStore((s) => s.selectedModelId);
  const setSelected = useImageGenerationStore((s) => s.setSelectedModel);
  const options: ModelSelectOption[] = image_model_list(models).map((model) => ({
    id: model.id,
    name: model.label,
    facts: image_model_facts(model, t("modelPicker.references"), t("parametersPanel.aspectRatio")),
  }));
  return <ModelSelect id="image-model" kind="image" value={selected} options={options} onValueChange={setSelected} />;
}
