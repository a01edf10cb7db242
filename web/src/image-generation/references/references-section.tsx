// The "References" block of the controls panel: the nine reference categories and the masks,
// with the count of what the job would carry against the model's total.

import { ChevronDown } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { useSettingsStore } from "@/state/settings-store";
import { useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import type { ImageModelInfo } from "../models";
import { REFERENCE_CATEGORIES } from "../reference-categories";
import { total_reference_count } from "../reference-counts";
import { MasksSection } from "./masks-section";
import { ReferenceCategoryCard } from "./reference-category-card";

export function ReferencesSection({ model }: { model: ImageModelInfo }) {
  const { t } = useTranslation();
  const open = useSettingsStore((s) => s.referencesOpen);
  const setOpen = useSettingsStore((s) => s.setReferencesOpen);
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const total = useImageGenerationStore((s) => total_reference_count(s, hasBase));
  return (
    <Collapsible open={open} onOpenChange={setOpen} data-slot="references-section" className="flex flex-col gap-2">
      <CollapsibleTrigger
        aria-label={open ? t("referencesPanel.collapse") : t("referencesPanel.expand")}
        className="flex items-center justify-between gap-2 text-sm font-medium"
      >
        <span>{t("referencesPanel.title")}</span>
        <span className="flex items-center gap-1.5">
          <span dir="ltr" data-slot="reference-total" className="text-xs text-muted-foreground tabular-nums">
            {total}/{model.maxTotalReferences}
          </span>
          <ChevronDown aria-hidden className={open ? "size-4 rotate-180 transition-transform" : "size-4 transition-transform"} />
        </span>
      </CollapsibleTrigger>
      <CollapsibleContent className="flex flex-col gap-2">
        {REFERENCE_CATEGORIES.map((category) => (
          <ReferenceCategoryCard key={category.id} category={category} model={model} />
        ))}
        <MasksSection model={model} />
      </CollapsibleContent>
    </Collapsible>
  );
}
